# OpenSSL 3 for the POSIX TLS backend, found through pkg-config, so that a
# cross build takes the target's library: for arm64 set PKG_CONFIG_LIBDIR to
# /usr/lib/aarch64-linux-gnu/pkgconfig (the multiarch libssl-dev:arm64), or
# pkg-config hands out this machine's x86-64 library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FORECAST_OPENSSL REQUIRED IMPORTED_TARGET libssl>=3 libcrypto>=3)

function(forecast_link_openssl target)
  target_link_libraries(${target} PRIVATE PkgConfig::FORECAST_OPENSSL)
endfunction()
