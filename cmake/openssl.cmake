# OpenSSL 3 for the POSIX TLS backend.
#
# Shared (every glibc target): found through pkg-config, so that a cross
# build takes the target's library. For arm64 the toolchain file points
# PKG_CONFIG_LIBDIR at the multiarch libssl-dev:arm64; without that,
# pkg-config hands out this machine's x86-64 library.
#
# Static (the zig-built x86-64 musl program): Debian's libssl.a and
# libcrypto.a, which were built against glibc. No package builds OpenSSL for
# musl, and building it from source would cost every CI run minutes, so the
# dozen glibc-only symbols that the archives call get stand-ins of ours
# (src/platform/posix/static/glibc_stand_ins.cpp). The headers are copied
# alone into the build folder: the include folder they live in holds glibc's
# headers too, which must not take the place of musl's.
function(forecast_link_openssl target)
  if(FORECAST_ZIG_TARGET MATCHES "linux-musl")
    set(archives /usr/lib/x86_64-linux-gnu)
    foreach(archive libssl.a libcrypto.a)
      if(NOT EXISTS ${archives}/${archive})
        message(FATAL_ERROR "${archives}/${archive} not found: install libssl-dev")
      endif()
    endforeach()
    set(headers ${CMAKE_BINARY_DIR}/openssl-headers)
    file(COPY /usr/include/openssl DESTINATION ${headers})
    file(COPY /usr/include/x86_64-linux-gnu/openssl/ DESTINATION ${headers}/openssl)
    target_include_directories(${target} SYSTEM PRIVATE ${headers})
    target_sources(${target} PRIVATE
                   ${PROJECT_SOURCE_DIR}/src/platform/posix/static/glibc_stand_ins.cpp)
    target_link_libraries(${target} PUBLIC ${archives}/libssl.a ${archives}/libcrypto.a)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(FORECAST_OPENSSL REQUIRED IMPORTED_TARGET libssl>=3 libcrypto>=3)
    target_link_libraries(${target} PUBLIC PkgConfig::FORECAST_OPENSSL)
  endif()
endfunction()
