# A statically linked x86-64 Linux program with musl and zig's own C++ library:
# it runs on any x86-64 Linux, whatever C library that system has.
#
#   cmake -S . -B build/static -DCMAKE_TOOLCHAIN_FILE=cmake/zig-x86_64-linux-musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FORECAST_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
