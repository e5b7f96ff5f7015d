#!/usr/bin/env bash
# A bounded CGI load on the host: CONNECTIONS clients for SECONDS on clockpage.cgi, every reply
# checked, while four more clients keep running faulty scripts (one that ends without reading
# its request body, one that writes nothing, one that writes 1 MB, one that hangs and whose
# client leaves). Fails when a clockpage request failed, when the host afterwards still has a
# child process (running or zombie), holds more descriptors than after the warm-up, has grown
# by more than 10% in memory, or does not stop cleanly.
# The same load runs first for WARM_UP seconds (default 15; the test command gives 25 under the
# sanitizers, whose allocator keeps growing for longer) before memory and descriptors are taken:
# the worker threads' allocator arenas take that long to reach their size (after 5 seconds the
# host still grew by about 8% in the next 20).
#   bench/cgi/load.sh BUILD_DIR [SECONDS] [CONNECTIONS] [WARM_UP]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: load.sh BUILD_DIR [SECONDS] [CONNECTIONS] [WARM_UP]}" && pwd)
seconds=${2:-20} connections=${3:-64} warm_up=${4:-15}
# A worker thread for every client and a few to spare, so that the warm-up has touched every
# thread's stack and allocator arena before memory is taken: the host's default of 128 threads
# would keep adding newly used threads' memory for long after.
threads=$((connections + 8))
. "$here/../http/common.sh"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

mkdir -p "$tmp/www/cgi"
cp "$build/stage/www/cgi/clockpage.cgi" "$tmp/www/cgi/"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\nearly"\n' >"$tmp/www/cgi/early.cgi"
printf '#!/bin/sh\nexit 0\n' >"$tmp/www/cgi/nothing.cgi"
printf '#!/bin/sh\nprintf "Content-Type: text/plain\\r\\n\\r\\n"; head -c 1000000 /dev/zero\n' >"$tmp/www/cgi/much.cgi"
printf '#!/bin/sh\nexec sleep 600\n' >"$tmp/www/cgi/hang.cgi"
chmod +x "$tmp/www/cgi/"*.cgi
head -c 300000 /dev/zero >"$tmp/body"

(cd "$build/stage" && exec ./plughost --listening_ports 127.0.0.1:0 --cgi_timeout_ms 2000 \
   --num_threads "$threads" \
   --document_root "$tmp/www" --port-file "$tmp/port" >/dev/null 2>"$tmp/host.err") & host=$!
port=$(wait_port "$tmp/port" $host)
url=http://127.0.0.1:$port/cgi

children() { cat /proc/[0-9]*/stat 2>/dev/null | awk -v p="$1" '{ sub(/^.*\) /, ""); if ($2 == p) n++ } END { print n + 0 }'; }
descriptors() { ls "/proc/$1/fd" | wc -l; }
# fault_loop END CURL_ARGS...: one faulty request again and again until the time END; the
# replies are not checked, only survived.
fault_loop() {
  local end=$1
  shift
  while [ "$(date +%s)" -lt "$end" ]; do curl -s --noproxy '*' -o /dev/null "$@" || true; done
}

# run_load SECONDS: clockpage clients and the four faulty ones for that long.
run_load() {
  local end=$(($(date +%s) + $1))
  fault_loop "$end" --data-binary @"$tmp/body" "$url/early.cgi" & f1=$!
  fault_loop "$end" "$url/nothing.cgi" & f2=$!
  fault_loop "$end" "$url/much.cgi" & f3=$!
  fault_loop "$end" --max-time 0.3 "$url/hang.cgi" & f4=$!
  line=$("$build/bench/http/loadclient" "$port" /cgi/clockpage.cgi "$connections" "$1" \
    clockpage) || true
  wait $f1 $f2 $f3 $f4
  sleep 1  # the last hanging script's client has just left
}
run_load "$warm_up"  # so that no first use of an allocator's caches counts as growth
warm_failed=$(awk '{print $4}' <<<"$line")
before=$(rss_kib $host) fds=$(descriptors $host)
run_load "$seconds"
after=$(rss_kib $host) left=$(children $host) fds_after=$(descriptors $host)
kill -TERM $host
stopped=0
wait $host || stopped=$?
echo "cgi load: $line; host memory ${before} KiB before, ${after} KiB after; descriptors $fds before, $fds_after after; child processes left $left; host exit status $stopped"
failed=$(awk '{print $4}' <<<"$line")
[ "$failed" = 0 ] && [ "$warm_failed" = 0 ] || { echo "cgi load: requests failed" >&2; exit 1; }
[ "$left" = 0 ] || { echo "cgi load: the host left child processes" >&2; exit 1; }
[ "$fds_after" -le "$fds" ] || { echo "cgi load: the host holds more descriptors" >&2; exit 1; }
[ $((after * 10)) -le $((before * 11)) ] || { echo "cgi load: host memory grew over 10%" >&2; exit 1; }
[ "$stopped" = 0 ] || { echo "cgi load: host did not stop cleanly" >&2; tail -n 20 "$tmp/host.err" >&2; exit 1; }
