#pragma once

#include <cstdint>

// The floating-point unit's state (rounding, precision, exception masks and
// flags): save() takes it, restore() puts it back.
//
// With the GNU C library the standard <cfenv> functions live in its maths
// library, which the program would then load at every start for these two
// calls alone, and a run for one page is mostly start-up. On x86-64 and
// AArch64 the registers are read and written here directly, as that library
// does; elsewhere <cfenv> serves.
#if defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
    (defined(__x86_64__) || defined(__aarch64__))
#define FORECAST_OWN_FLOATING_POINT_STATE 1
#else
#include <cfenv>
#endif

namespace platform {

#if defined(FORECAST_OWN_FLOATING_POINT_STATE) && defined(__x86_64__)

class FloatingPointState {
 public:
  void save() {
    __builtin_ia32_fnstenv(&x87_);
    // Storing the x87 environment masks its exceptions; load it back at once.
    __builtin_ia32_fldenv(&x87_);
    sse_ = __builtin_ia32_stmxcsr();
  }

  // At a call's end the x87 register stack is empty, as it was when the state
  // was taken, so the whole environment can be loaded back.
  void restore() const {
    __builtin_ia32_fldenv(&x87_);
    __builtin_ia32_ldmxcsr(sse_);
  }

 private:
  struct X87Environment {
    std::uint32_t words[7];  // control, status, tags, last instruction and operand
  } x87_{};
  unsigned sse_ = 0;  // MXCSR
};

#elif defined(FORECAST_OWN_FLOATING_POINT_STATE) && defined(__aarch64__)

class FloatingPointState {
 public:
  void save() {
    control_ = __builtin_aarch64_get_fpcr();
    status_ = __builtin_aarch64_get_fpsr();
  }

  void restore() const {
    // Writing the control register is slow on some cores: only when changed.
    if (__builtin_aarch64_get_fpcr() != control_) __builtin_aarch64_set_fpcr(control_);
    __builtin_aarch64_set_fpsr(status_);
  }

 private:
  unsigned control_ = 0;
  unsigned status_ = 0;
};

#else

class FloatingPointState {
 public:
  void save() { std::fegetenv(&environment_); }
  void restore() const { std::fesetenv(&environment_); }

 private:
  std::fenv_t environment_{};
};

#endif

}  // namespace platform
