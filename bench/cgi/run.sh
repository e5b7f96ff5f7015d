#!/usr/bin/env bash
# Requests per second and server CPU per request of the host's CGI against lighttpd's mod_cgi,
# both running the stage's clockpage.cgi, in one run: the servers pinned to SERVER_CPUS (0-3), the
# load client to CLIENT_CPUS (4-7), CONNECTIONS clients on 127.0.0.1. Prints both ratios (aim: rate
# 1 or more, CPU 1 or less). LIBMONGOOSE_CGI=engine in the environment measures the engine's
# own CGI in the host instead.
#   bench/cgi/run.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/x86_64}" && pwd)
seconds=${2:-10} connections=${3:-16}
server_cores=${SERVER_CPUS:-0-3} client_cores=${CLIENT_CPUS:-4-7}
. "$here/../http/common.sh"
command -v lighttpd >/dev/null || { echo "cgi: lighttpd is not installed" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)
client=$build/bench/http/loadclient

# utime, stime, cutime and cstime of a process in clock ticks: its own CPU and that of the
# scripts it has reaped.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12, $13, $14, $15 }'; }

# A loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

wait_listening() {
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# measure NAME PID PORT: a warm-up second, then the timed load. Prints "rate self_us all_us",
# the CPU per request in microseconds of the server alone and with its scripts.
measure() {
  local pid=$2 port=$3 before after line
  taskset -c "$client_cores" "$client" "$port" /cgi/clockpage.cgi "$connections" 1 clockpage >/dev/null || true
  before=$(cpu_ticks "$pid")
  line=$(taskset -c "$client_cores" "$client" "$port" /cgi/clockpage.cgi "$connections" "$seconds" clockpage) || true
  after=$(cpu_ticks "$pid")
  echo "$1: $line" >&2
  [ -n "$line" ] || { echo "cgi: $1: the load client did not run" >&2; return 1; }
  awk -v b="$before" -v a="$after" -v l="$line" -v hz="$hz" 'BEGIN {
    split(b, x, " "); split(a, y, " "); split(l, r, " ")
    if (r[4] != 0 || r[2] == 0) { print "cgi: requests failed" > "/dev/stderr"; exit 1 }
    self = (y[1] + y[2] - x[1] - x[2]) / hz; all = self + (y[3] + y[4] - x[3] - x[4]) / hz
    printf "%s %.1f %.1f\n", r[8], self / r[2] * 1e6, all / r[2] * 1e6 }'
}

port=$(free_port)
cat >"$tmp/lighttpd.conf" <<CONF
server.document-root = "$build/stage/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ("mod_cgi")
cgi.assign = (".cgi" => "")
server.errorlog = "$tmp/lighttpd.log"
server.max-connections = 1024
CONF
taskset -c "$server_cores" lighttpd -D -f "$tmp/lighttpd.conf" & lighttpd=$!
wait_listening "$port" $lighttpd || { echo "cgi: lighttpd did not start" >&2; cat "$tmp/lighttpd.log" >&2; exit 1; }
theirs=$(measure "lighttpd mod_cgi" $lighttpd "$port")
kill $lighttpd; wait $lighttpd || true

(cd "$build/stage" && exec taskset -c "$server_cores" ./plughost --listening_ports 127.0.0.1:0 \
   --port-file "$tmp/host.port" >/dev/null 2>&1) & host=$!
port=$(wait_port "$tmp/host.port" $host)
ours=$(measure "host CGI${LIBMONGOOSE_CGI:+ ($LIBMONGOOSE_CGI)}" $host "$port")
kill $host; wait $host || true

read -r their_rate their_self their_all <<<"$theirs"
read -r our_rate our_self our_all <<<"$ours"
echo "lighttpd mod_cgi: $their_rate requests/s, server CPU $their_self us/request ($their_all us with the scripts)"
echo "host CGI: $our_rate requests/s, server CPU $our_self us/request ($our_all us with the scripts)"
awk -v r="$our_rate" -v R="$their_rate" -v s="$our_self" -v S="$their_self" -v a="$our_all" -v A="$their_all" \
  'BEGIN { printf "cgi ratio (host / lighttpd, %d connections): requests/s %.2f (aim >= 1.0), server CPU per request %.2f (aim <= 1.0; %.2f with the scripts)\n", '"$connections"', r / R, s / S, a / A }'
