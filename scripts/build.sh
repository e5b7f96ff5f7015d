#!/usr/bin/env bash
# Configures and builds one flavour into build/<flavour>: x86_64, i386, sanitize, fuzz or
# fuzz-i386;
# further arguments name the targets to build (default: all).
set -euo pipefail
flavour=${1:?usage: build.sh x86_64|i386|sanitize|fuzz|fuzz-i386 [TARGET]...}
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$top/build/$flavour
args=(-G Ninja -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case $flavour in
  x86_64) ;;
  i386) args+=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386.cmake") ;;
  sanitize) args+=(-DWORDSHOW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz) args+=(-DWORDSHOW_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  fuzz-i386) args+=(-DWORDSHOW_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386.cmake") ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
[ -f "$dir/build.ninja" ] || cmake "${args[@]}" >/dev/null
shift
cmake --build "$dir" ${1:+--target "$@"}
