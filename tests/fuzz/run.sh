#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time each; fails when one of them finds a
# crash or a sanitizer report. Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR SECONDS}" && pwd)
seconds=${2:?usage: run.sh BUILD_DIR SECONDS}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Crashing inputs are kept next to the build for a rerun: TARGET ARTIFACT.
artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"

# Seeds: the shapes each reader distinguishes, so the fuzzer starts from every branch.
seed() { mkdir -p "$work/$1"; printf '%b' "$3" >"$work/$1/$2"; }
seed fuzz_read_number a ' 7abc'; seed fuzz_read_number b '-#1F'; seed fuzz_read_number c '1.5E+1'
seed fuzz_read_number d "'\\\\n'"; seed fuzz_read_number e '"quoted"'; seed fuzz_read_number f '{1,2}'
seed fuzz_read_number g '2147483648'; seed fuzz_read_number h '5e+'
seed fuzz_word_file a 'alpha\r\nbeta\n\ngamma\r'; seed fuzz_word_file b 'x\0y\r\r\n<b>&amp;'

status=0
for name in fuzz_read_number fuzz_word_file; do
  target=$build/tests/fuzz/$name
  if [ ! -x "$target" ]; then
    echo "fuzz: $name not built in $build" >&2
    status=1
    continue
  fi
  mkdir -p "$work/$name"
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" >"$work/$name.log" 2>&1); then
    tail -n 40 "$work/$name.log" >&2
    echo "fuzz: $name FAILED" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$name.log" || true
  fi
done
exit $status
