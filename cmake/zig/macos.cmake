# What the two macOS toolchains share; each sets CMAKE_SYSTEM_PROCESSOR
# (x86_64 or aarch64) first.
set(CMAKE_SYSTEM_NAME Darwin)
set(FORECAST_ZIG_TARGET ${CMAKE_SYSTEM_PROCESSOR}-macos)
# No Xcode here: the system headers and libraries are zig's.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain.cmake)
