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
    tzdata libpcre2-dev libyaml-dev python3-yaml python3-cryptography python3-pyasn1 python3-cryptography-vectors \
    libncursesw5-dev ncurses-base tmux zlib1g-dev gzip libdb5.3-dev python3-gdbm \
    libffi-dev procps mount util-linux python3-ply iproute2 bison
