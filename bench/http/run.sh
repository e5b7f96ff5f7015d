#!/usr/bin/env bash
# The host serving the plug-in's page against the same engine answering a page of the same size
# from a handler written directly on CivetWeb (rawserver), both with the same worker threads and
# the same checking load client. The servers run on SERVER_CPUS and the client on CLIENT_CPUS
# (taskset), so the server's own CPU time shows: for each page size and number of connections it
# prints the ratio of requests per second and the ratio of server CPU time (user + system, from
# /proc/PID/stat over the measured run) per request, then how the host's rate for the largest
# page grows from one connection to the most.
#   bench/http/run.sh [BUILD_DIR] [SECONDS]
# Environment: SERVER_CPUS (0-3), CLIENT_CPUS (4-7), THREADS (10), CASES ("20:1 20:16 20:64
# 100000:1 100000:16", each WORDS:CONNECTIONS).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/x86_64}
seconds=${2:-5}
server_cpus=${SERVER_CPUS:-0-3} client_cpus=${CLIENT_CPUS:-4-7} threads=${THREADS:-10}
cases=${CASES:-20:1 20:16 20:64 100000:1 100000:16}
. "$here/common.sh"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
ticks_per_second=$(getconf CLK_TCK)
words_file=$build/stage/data/ewords.txt

# utime + stime of a process in clock ticks (the fields after the command name, which may hold
# blanks, are counted from its closing parenthesis).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# measure NAME PID PORT PATH WORDS CONNECTIONS: a warm-up, then the measured run; sets
# rate_NAME, us_NAME (server CPU microseconds per request) and line_NAME.
measure() {
  local name=$1 pid=$2 port=$3 path=$4 words=$5 connections=$6 line before after requests
  taskset -c "$client_cpus" "$build/bench/http/loadclient" "$port" "$path" "$connections" 1 \
    "$words" >/dev/null
  before=$(cpu_ticks "$pid")
  line=$(taskset -c "$client_cpus" "$build/bench/http/loadclient" "$port" "$path" \
    "$connections" "$seconds" "$words")
  after=$(cpu_ticks "$pid")
  requests=$(awk '{print $2}' <<<"$line")
  printf -v "rate_$name" '%s' "$(awk '{print $8}' <<<"$line")"
  printf -v "us_$name" '%s' "$(awk -v t=$((after - before)) -v n="$requests" -v hz="$ticks_per_second" \
    'BEGIN { printf "%.2f", t * 1e6 / hz / n }')"
  printf -v "line_$name" '%s' "$line"
}

stop_server() { kill "$1"; wait "$1" || true; }

for case in $cases; do
  words=${case%%:*} connections=${case##*:}
  taskset -c "$server_cpus" "$build/bench/http/rawserver" 0 "$threads" "$tmp/raw.port" \
    "$words" "$words_file" & raw=$!
  port=$(wait_port "$tmp/raw.port" $raw)
  measure raw $raw "$port" / "$words" "$connections"
  stop_server $raw
  rm -f "$tmp/raw.port"

  (cd "$build/stage" && exec taskset -c "$server_cpus" ./plughost --listening_ports 127.0.0.1:0 \
     --num_threads "$threads" --port-file "$tmp/host.port" --plugin /wordshow=./wordshow.so \
     >/dev/null 2>"$tmp/host.err") & host=$!
  port=$(wait_port "$tmp/host.port" $host) || { cat "$tmp/host.err" >&2; exit 1; }
  measure host $host "$port" "/wordshow?num_words=$words" "$words" "$connections"
  stop_server $host
  rm -f "$tmp/host.port"

  printf -v "host_rate_${words}_${connections}" '%s' "$rate_host"
  printf -v "raw_rate_${words}_${connections}" '%s' "$rate_raw"
  echo "http $words words, $connections connections: bare engine: $line_raw; host + plug-in: $line_host"
  awk -v w="$words" -v c="$connections" -v hr="$rate_host" -v rr="$rate_raw" -v hu="$us_host" \
    -v ru="$us_raw" 'BEGIN { printf "http %s words, %s connections: requests/s host/raw = %.3f " \
      "(host %.0f/s, raw %.0f/s); server CPU per request host/raw = %.3f (host %.1f us, raw " \
      "%.1f us)\n", w, c, hr / rr, hr, rr, hu / ru, hu, ru }'
done

# The largest page from one connection to the most, when both were measured.
big=0 few=0 many=0
for case in $cases; do
  words=${case%%:*} connections=${case##*:}
  [ "$words" -ge "$big" ] && big=$words
done
for case in $cases; do
  words=${case%%:*} connections=${case##*:}
  [ "$words" = "$big" ] || continue
  { [ "$few" = 0 ] || [ "$connections" -lt "$few" ]; } && few=$connections
  [ "$connections" -gt "$many" ] && many=$connections
done
if [ "$few" != "$many" ]; then
  h_many=host_rate_${big}_${many} h_few=host_rate_${big}_${few}
  r_many=raw_rate_${big}_${many} r_few=raw_rate_${big}_${few}
  awk -v b="$big" -v m="$many" -v f="$few" -v hm="${!h_many}" -v hf="${!h_few}" -v rm="${!r_many}" \
    -v rf="${!r_few}" 'BEGIN { printf "http %s words: host requests/s %s connections / %s " \
      "connection = %.2f (raw: %.2f)\n", b, m, f, hm / hf, rm / rf }'
fi
