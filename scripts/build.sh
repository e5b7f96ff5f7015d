#!/usr/bin/env bash
# Configures and builds one flavour of CMakePresets.json into build/<flavour>: x86_64, i386,
# sanitize, sanitize-i386, fuzz or fuzz-i386 (`cmake --list-presets` lists them); further
# arguments name the targets to build (default: the preset's). The preset is configured on every
# run, so a changed flag or preset is always picked up.
set -euo pipefail
flavour=${1:?usage: build.sh x86_64|i386|sanitize|sanitize-i386|fuzz|fuzz-i386 [TARGET]...}
shift
cd "$(dirname "$0")/.."
cmake --preset "$flavour" >/dev/null
cmake --build --preset "$flavour" ${1:+--target "$@"}
