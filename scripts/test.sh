#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test: x86-64, i386 and the
# AddressSanitizer + UBSan builds of both, a bounded load and a bounded CGI load on the host of
# each, then each fuzz target for a bounded time on each target. Ends with the line
# "N passed, N failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${TEST_JOBS:-8}
scripts/install-deps.sh || exit 1

passed=0 failed=0 status=0
fail() { status=1; failed=$((failed + ${1:-1})); }

# The value of attribute $1 on the testsuite element of ctest's JUnit report $2.
junit_count() {
  tr '\n\t' '  ' <"$2" | grep -o -m 1 '<testsuite [^>]*' | grep -o " $1=\"[0-9]*\"" | grep -o '[0-9]*'
}

run_flavour() {
  local flavour=$1 report=$top/build/$1/ctest-junit.xml
  echo "==== $flavour: build"
  scripts/build.sh "$flavour" || { fail; return; }
  echo "==== $flavour: tests"
  rm -f "$report"
  ctest --preset "$flavour" -j "$jobs" --output-junit "$report" || status=1
  if [ ! -s "$report" ]; then fail; return; fi
  local total bad skipped
  total=$(junit_count tests "$report") bad=$(junit_count failures "$report")
  skipped=$(junit_count skipped "$report")
  passed=$((passed + total - bad - ${skipped:-0}))
  failed=$((failed + bad))
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
flavours=(x86_64 i386 sanitize sanitize-i386)
for flavour in "${flavours[@]}"; do run_flavour "$flavour"; done

# A bounded load on the host of each build: no failed request, memory back within 10%, a clean
# stop. A small quarantine keeps the sanitizer's own memory from hiding or faking growth.
# A line every 5 seconds shows the run is alive.
progress() { while sleep 5; do echo "  ... $1 running"; done; }
for flavour in "${flavours[@]}"; do
  echo "==== $flavour: load (20 s, 64 connections)"
  progress "load on $flavour" & ticker=$!
  ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=16 bench/http/load.sh "build/$flavour" 20 64
  result=$?
  kill "$ticker"; wait "$ticker" 2>/dev/null
  if [ "$result" -eq 0 ]; then passed=$((passed + 1)); else fail; fi
done

# The same for CGI: clients on clockpage.cgi beside scripts that end early, write nothing, write
# much or hang; no failed request, no child or descriptor left, memory back within 10%, a clean
# stop. The sanitizer builds' allocator grows for longer, so they warm up for longer.
for flavour in "${flavours[@]}"; do
  warm_up=15
  [[ $flavour == sanitize* ]] && warm_up=25
  echo "==== $flavour: CGI load (20 s, 64 connections)"
  progress "CGI load on $flavour" & ticker=$!
  ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=16 bench/cgi/load.sh "build/$flavour" 20 64 "$warm_up"
  result=$?
  kill "$ticker"; wait "$ticker" 2>/dev/null
  if [ "$result" -eq 0 ]; then passed=$((passed + 1)); else fail; fi
done

for flavour in fuzz fuzz-i386; do
  echo "==== $flavour: build"
  if scripts/build.sh "$flavour"; then
    echo "==== $flavour: each target for ${FUZZ_SECONDS:-30} s"
    progress "fuzzing on $flavour" & ticker=$!
    tests/fuzz/run.sh "build/$flavour" "${FUZZ_SECONDS:-30}"
    result=$?
    kill "$ticker"; wait "$ticker" 2>/dev/null
    if [ "$result" -eq 0 ]; then passed=$((passed + 1)); else fail; fi
  else
    fail
  fi
done

echo "==== summary (tests of every flavour, load runs and fuzz runs)"
echo "${passed} passed, ${failed} failed"
exit $status
