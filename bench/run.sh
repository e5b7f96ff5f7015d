#!/usr/bin/env bash
# Runs every benchmark of a build and prints one ratio line each.
# Usage: bench/run.sh [BUILD_DIR]   (default build/x86_64; use an optimised, unsanitised build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/x86_64}
status=0
for bench in clockpage/clockpage_bench wordload/wordload_bench render/render_bench; do
  if [ -x "$build/bench/$bench" ]; then
    "$build/bench/$bench" || status=1
  else
    echo "$(basename "$bench"): not built in $build" >&2
    status=1
  fi
done
"$top/bench/http/run.sh" "$build" | tail -n 1 || status=1
"$top/bench/cgi/run.sh" "$build" 2>/dev/null | tail -n 1 || status=1
exit $status
