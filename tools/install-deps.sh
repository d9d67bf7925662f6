#!/bin/sh
# Installs the Debian 12 packages the build and the tests need.
set -e
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config python3 \
    googletest libgtest-dev libgmock-dev libbenchmark-dev \
    libgmp-dev libssl-dev openssl openssh-client python3-dev perl \
    libdb5.3-dev python3-gdbm
