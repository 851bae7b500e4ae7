# Cross-builds the Windows program with mingw-w64 and runs what it builds
# (the tests included) under Wine.
#
#   cmake -S . -B build/windows-x86_64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FORECAST_WINE_ENV "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw/toolchain.cmake)
