# Cross builds with `zig c++` for one target, FORECAST_ZIG_TARGET, set by the
# toolchain file that includes this one (cmake/zig-TARGET.cmake). The
# compilers are the links in cmake/zig/, which run zig for that target.
set(FORECAST_ZIG_TOOLS ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_C_COMPILER ${FORECAST_ZIG_TOOLS}/${FORECAST_ZIG_TARGET}-cc)
set(CMAKE_CXX_COMPILER ${FORECAST_ZIG_TOOLS}/${FORECAST_ZIG_TARGET}-c++)
set(CMAKE_AR ${FORECAST_ZIG_TOOLS}/${FORECAST_ZIG_TARGET}-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB ${FORECAST_ZIG_TOOLS}/${FORECAST_ZIG_TARGET}-ranlib CACHE FILEPATH "" FORCE)

# zig brings the target's C library headers itself: nothing of this machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zig builds its C++ library for a target when it first links a program, a
# minute or more: CMake's checks only compile, so that happens once, in the
# build itself.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
