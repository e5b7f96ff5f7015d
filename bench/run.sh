#!/usr/bin/env bash
# Runs every benchmark of a build and prints every line they print. In-process and whole-process
# benchmarks run on SERVER_CPUS; the HTTP benchmark pins its servers there and its load client on
# CLIENT_CPUS.
# Usage: bench/run.sh [BUILD_DIR]   (default build/x86_64; use an optimised, unsanitised build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/x86_64}
"$top/scripts/install-deps.sh" bench
export SERVER_CPUS=${SERVER_CPUS:-0-3} CLIENT_CPUS=${CLIENT_CPUS:-4-7}
cpus=$(( $(taskset -c "$SERVER_CPUS" nproc) ))
status=0
for bench in clockpage/clockpage_bench wordload/wordload_bench "render/render_bench $cpus"; do
  if [ -x "$build/bench/${bench%% *}" ]; then
    # shellcheck disable=SC2086
    taskset -c "$SERVER_CPUS" "$build/bench/"$bench || status=1
  else
    echo "$(basename "${bench%% *}"): not built in $build" >&2
    status=1
  fi
done
"$top/bench/http/run.sh" "$build" || status=1
"$top/bench/cgi/run.sh" "$build" || status=1
exit $status
