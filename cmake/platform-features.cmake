# What the POSIX backend may use beyond POSIX, found by trying the target's
# own headers (so a cross build asks the target, not this machine). Each
# found feature becomes a HAVE_... definition of the backend; the backend
# keeps a portable way for each one that is missing. A result can be preset
# on the command line (for example -DHAVE_O_PATH=OFF) to build and test the
# portable way on a system that has the feature.
include(CheckSymbolExists)
include(CheckCXXSourceCompiles)

# Opening a symbolic link itself (and reading its target from that
# descriptor with readlinkat(fd, "")).
check_symbol_exists(O_PATH "fcntl.h" HAVE_O_PATH)
# Real-time signals, whose default action ends the process.
check_symbol_exists(SIGRTMIN "signal.h" HAVE_SIGRTMIN)

function(forecast_platform_features target)
  foreach(feature HAVE_O_PATH HAVE_SIGRTMIN)
    if(${feature})
      target_compile_definitions(${target} PRIVATE ${feature}=1)
    endif()
  endforeach()
endfunction()
