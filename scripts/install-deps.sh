#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, for x86-64 and for i386 (multiarch);
# `install-deps.sh bench` also what the benchmarks compare against (lighttpd, which the CGI
# benchmark starts on 127.0.0.1 itself). Installs nothing when everything is already there.
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib lib32asan8 lib32ubsan1 clang libclang-rt-14-dev
  pkg-config libffi-dev libffi-dev:i386 libgtest-dev libgtest-dev:i386
  libcivetweb-dev libcivetweb-dev:i386 tzdata curl wamerican)
[ "${1:-}" = bench ] && packages+=(lighttpd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
