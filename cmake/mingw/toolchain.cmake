# What the two Windows toolchains share; each sets CMAKE_SYSTEM_PROCESSOR
# (x86_64 or i686), and FORECAST_WINE_ENV for the Wine it runs under, first.
set(CMAKE_SYSTEM_NAME Windows)
set(FORECAST_MINGW_PREFIX ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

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
set(CMAKE_CROSSCOMPILING_EMULATOR ${FORECAST_WINE_ENV} ${CMAKE_CURRENT_LIST_DIR}/../../tests/wine/run.sh
    --detached)
