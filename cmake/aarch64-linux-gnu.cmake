# The arm64 Linux program (Raspberry Pi, arm servers), cross-built with
# Debian's g++-aarch64-linux-gnu. ctest runs the test programs under
# qemu-user with the arm64 C library of this machine.
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FORECAST_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${FORECAST_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FORECAST_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${FORECAST_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (the https build's OpenSSL) reads the arm64 multiarch packages' files only,
# or it hands out this machine's x86-64 library.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${FORECAST_CROSS_PREFIX}/pkgconfig:/usr/share/pkgconfig)

# The cross packages' C library is found before the arm64 multiarch one that
# libssl-dev:arm64 brings: their dynamic loader is the cross one, and a loader
# and a C library of two builds make pthread_create spin for ever. What the
# cross folder lacks (libssl) still comes from the multiarch folders.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${FORECAST_CROSS_PREFIX}
    -E LD_LIBRARY_PATH=/usr/${FORECAST_CROSS_PREFIX}/lib)
