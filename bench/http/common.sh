# Shared by the HTTP benchmarks: start a server that writes its port to a file, wait for it.
# wait_port FILE PID -> prints the port, or fails when the server died or took over 10 s.
wait_port() {
  local file=$1 pid=$2 i
  for i in $(seq 100); do
    if [ -s "$file" ]; then sed -E 's/.*:([0-9]+).*/\1/; s/[^0-9].*//' "$file" | head -n 1; return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
