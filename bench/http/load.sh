#!/usr/bin/env bash
# A bounded load against the host serving the plug-in: CONNECTIONS clients for SECONDS on
# 127.0.0.1, every reply read to the end and checked. Fails when any request failed or when the
# host's resident memory afterwards is more than 10% above its level after a warm-up, or when the
# host does not then stop cleanly (under the sanitizers that includes a leak report at exit).
#   bench/http/load.sh BUILD_DIR [SECONDS] [CONNECTIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: load.sh BUILD_DIR [SECONDS] [CONNECTIONS]}
seconds=${2:-20} connections=${3:-64}
. "$here/common.sh"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

(cd "$build/stage" && exec ./plughost --listening_ports 127.0.0.1:0 --port-file "$tmp/port" \
   --plugin /wordshow=./wordshow.so >/dev/null) & host=$!
port=$(wait_port "$tmp/port" $host)
"$build/bench/http/loadclient" "$port" /wordshow "$connections" 2 >/dev/null
before=$(rss_kib $host)
line=$("$build/bench/http/loadclient" "$port" /wordshow "$connections" "$seconds") || true
after=$(rss_kib $host)
kill -TERM $host
stopped=0
wait $host || stopped=$?
echo "load: $line; host memory ${before} KiB before, ${after} KiB after; host exit status $stopped"
failed=$(awk '{print $4}' <<<"$line")
[ "$failed" = 0 ] || { echo "load: requests failed" >&2; exit 1; }
[ $((after * 10)) -le $((before * 11)) ] || { echo "load: host memory grew over 10%" >&2; exit 1; }
[ "$stopped" = 0 ] || { echo "load: host did not stop cleanly" >&2; exit 1; }
