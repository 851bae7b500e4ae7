#!/bin/sh
# Runs an arm64 Linux program here, under qemu-user with the arm64 C library
# of Debian's cross packages: the launcher of the arm64 end-to-end tests.
exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$@"
