# Cross-builds the 32-bit Windows program with mingw-w64 and runs what it builds
# (the tests included) under Wine.
#
#   cmake -S . -B build-win32-i686 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(FORECAST_MINGW_PREFIX i686-w64-mingw32)

# The posix thread model: with gcc 12 only that one gives std::mutex and
# std::thread. Its runtime is linked statically, like libstdc++ and libgcc.
find_program(CMAKE_C_COMPILER NAMES ${FORECAST_MINGW_PREFIX}-gcc-posix ${FORECAST_MINGW_PREFIX}-gcc
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${FORECAST_MINGW_PREFIX}-g++-posix
             ${FORECAST_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FORECAST_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FORECAST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing but the system DLLs beside the executable: the whole C++ runtime,
# the threads library included, goes into it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest starts every test program through this wrapper, which runs it under
# Wine in the project's own prefix, away from the terminal ctest runs in.
set(CMAKE_CROSSCOMPILING_EMULATOR env FORECAST_WINE_ARCH=win32
    ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run.sh --detached)
