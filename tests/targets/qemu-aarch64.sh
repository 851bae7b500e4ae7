#!/bin/sh
# Runs an arm64 Linux program here, under qemu-user with the arm64 C library
# of Debian's cross packages: the launcher of the arm64 end-to-end tests.
# The cross C library goes before the multiarch one that libssl-dev:arm64
# brings, which does not match the cross dynamic loader (see
# cmake/aarch64-linux-gnu.cmake).
exec qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$@"
