#!/usr/bin/env bash
# Installs what is missing, builds every flavour and runs every test: x86-64, i386 and the
# AddressSanitizer + UBSan build, a bounded load on the host of each target, then each fuzz
# target for a bounded time on each target.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/install-deps.sh" || exit 1

passed=0 failed=0 status=0
run_flavour() {
  local flavour=$1 log
  echo "==== $flavour: build"
  "$top/scripts/build.sh" "$flavour" || { status=1; failed=$((failed + 1)); return; }
  echo "==== $flavour: tests"
  log=$(mktemp)
  (cd "$top/build/$flavour" && ctest --output-on-failure -j "$jobs" --timeout 600) | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  # ctest's closing line: "100% tests passed, 0 tests failed out of N"
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -n "$line" ]; then
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    status=1; failed=$((failed + 1))
  fi
  rm -f "$log"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for flavour in x86_64 i386 sanitize; do run_flavour "$flavour"; done

# A bounded load on the host of each target and of the sanitizer build: no failed request,
# memory back within 10%, a clean stop. A small quarantine keeps the sanitizer's own memory
# from hiding or faking growth.
for flavour in x86_64 i386 sanitize; do
  echo "==== $flavour: load"
  if ASAN_OPTIONS=$ASAN_OPTIONS:quarantine_size_mb=16 "$top/bench/http/load.sh" "$top/build/$flavour" 20 64; then
    passed=$((passed + 1))
  else
    status=1; failed=$((failed + 1))
  fi
done

for flavour in fuzz fuzz-i386; do
  echo "==== $flavour"
  if "$top/scripts/build.sh" "$flavour" fuzz_read_number fuzz_word_file &&
     "$top/tests/fuzz/run.sh" "$top/build/$flavour" "${FUZZ_SECONDS:-30}"; then
    passed=$((passed + 1))
  else
    status=1; failed=$((failed + 1))
  fi
done

echo "==== summary (tests of every flavour, load runs and fuzz runs)"
echo "${passed} passed, ${failed} failed"
exit $status
