# The macOS program for x86_64 Macs, built with zig's macOS headers and linker.
# Nothing here runs it: the build shows that the POSIX backend compiles and
# links for macOS.
#
#   cmake -S . -B build/macos-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig-x86_64-macos.cmake -DFORECAST_TESTS=OFF
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FORECAST_ZIG_TARGET x86_64-macos)
# No Xcode here: the system headers and libraries are zig's.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
