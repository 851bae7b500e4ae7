#include "sweep/failing_allocator.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <new>

// The C library's own functions, which the linker's --wrap option leaves
// reachable under these names; the program's calls land in the wrappers.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);
void* __real_mmap(void* address, std::size_t length, int protection, int flags, int descriptor,
                  off_t offset);
void* __real_mremap(void* old_address, std::size_t old_size, std::size_t new_size, int flags, ...);
}

namespace sweep {

int (*mmap_failure)() = nullptr;

namespace {

// One thread runs the program, so plain variables do.
bool armed = false;
bool persistent_failure = false;
int pauses = 0;
std::size_t counted = 0;
std::size_t failing = 0;
bool injected = false;

// Counts one allocation and tells whether it is to fail.
bool next_fails() {
  if (!armed || pauses != 0) return false;
  ++counted;
  if (failing == 0) return false;
  if (counted == failing || (persistent_failure && counted > failing)) {
    injected = true;
    return true;
  }
  return false;
}

void* allocate(std::size_t size) {
  if (next_fails()) return nullptr;
  return __real_malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  if (next_fails()) return nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

// What the library's throwing operator new does when the allocation fails:
// it asks the new handler, which may end the process (as the program's
// start-up handler does), and throws only when there is none. Each retry is
// an allocation of its own, which fails too when the failure persists.
template <typename Allocate>
void* allocate_or_throw(Allocate allocate) {
  for (;;) {
    if (void* block = allocate()) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void arm(std::size_t fail_at, bool persistent) {
  counted = 0;
  failing = fail_at;
  persistent_failure = persistent;
  injected = false;
  pauses = 0;
  armed = true;
}

void disarm() {
  armed = false;
}

std::size_t allocations() {
  return counted;
}

bool failure_injected() {
  return injected;
}

Pause::Pause() {
  ++pauses;
}

Pause::~Pause() {
  --pauses;
}

}  // namespace sweep

extern "C" {

void* __wrap_malloc(std::size_t size) {
  return sweep::next_fails() ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  return sweep::next_fails() ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, std::size_t size) {
  return sweep::next_fails() ? nullptr : __real_realloc(block, size);
}

// The answer's memory is a mapping: making it and growing it count as
// allocations too, and fail as the system fails them.
void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int descriptor,
                  off_t offset) {
  if (sweep::mmap_failure != nullptr) {
    if (const int number = sweep::mmap_failure()) {
      errno = number;
      return MAP_FAILED;
    }
  }
  if ((flags & MAP_ANONYMOUS) != 0 && sweep::next_fails()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __real_mmap(address, length, protection, flags, descriptor, offset);
}

void* __wrap_mremap(void* old_address, std::size_t old_size, std::size_t new_size, int flags, ...) {
  if (new_size > old_size && sweep::next_fails()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  void* new_address = nullptr;
  if ((flags & MREMAP_FIXED) != 0) {
    va_list rest;
    va_start(rest, flags);
    new_address = va_arg(rest, void*);
    va_end(rest);
  }
  return __real_mremap(old_address, old_size, new_size, flags, new_address);
}

}  // extern "C"

void* operator new(std::size_t size) {
  return sweep::allocate_or_throw([&] { return sweep::allocate(size); });
}

void* operator new[](std::size_t size) {
  return sweep::allocate_or_throw([&] { return sweep::allocate(size); });
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Asks the new handler as the throwing form does, and gives null for its throw.
  try {
    return sweep::allocate_or_throw([&] { return sweep::allocate(size); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  // Asks the new handler as the throwing form does, and gives null for its throw.
  try {
    return sweep::allocate_or_throw([&] { return sweep::allocate(size); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* operator new(std::size_t size, std::align_val_t alignment) {
  return sweep::allocate_or_throw([&] { return sweep::allocate_aligned(size, alignment); });
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
  return sweep::allocate_or_throw([&] { return sweep::allocate_aligned(size, alignment); });
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete[](void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
