#!/usr/bin/env bash
# Requests per second of the host serving the plug-in's 20-word page against the same engine
# answering the same bytes from a handler written directly on CivetWeb, with the same worker
# threads and the same checking load client; prints the ratio (aim: 0.9 or more).
#   bench/http/run.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [THREADS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/x86_64}
seconds=${2:-10} connections=${3:-64} threads=${4:-10}
. "$here/common.sh"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT

"$build/bench/http/rawserver" 0 "$threads" "$tmp/raw.port" & raw=$!
port=$(wait_port "$tmp/raw.port" $raw)
raw_line=$("$build/bench/http/loadclient" "$port" / "$connections" "$seconds")
kill $raw; wait $raw || true

(cd "$build/stage" && exec ./plughost --listening_ports 127.0.0.1:0 --num_threads "$threads" \
   --port-file "$tmp/host.port" --plugin /wordshow=./wordshow.so >/dev/null) & host=$!
port=$(wait_port "$tmp/host.port" $host)
host_line=$("$build/bench/http/loadclient" "$port" /wordshow "$connections" "$seconds")
kill $host; wait $host || true

raw_rate=$(awk '{print $8}' <<<"$raw_line")
host_rate=$(awk '{print $8}' <<<"$host_line")
echo "bare engine: $raw_line"
echo "host + plug-in: $host_line"
awk -v h="$host_rate" -v r="$raw_rate" \
  'BEGIN { printf "http throughput ratio (host page / bare engine, aim >= 0.9): %.3f\n", h / r }'
