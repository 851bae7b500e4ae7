# Cross-builds the 32-bit Windows program with mingw-w64 and runs what it builds
# (the tests included) under Wine.
#
#   cmake -S . -B build/windows-i686 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FORECAST_WINE_ENV env FORECAST_WINE_ARCH=win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw/toolchain.cmake)
