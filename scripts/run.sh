#!/usr/bin/env bash
# Installs what is missing, builds, and starts the host serving the plug-in and the CGI page on
# 127.0.0.1 (port 8080 unless PORT is set) until Ctrl-C.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" x86_64 stage
port=${PORT:-8080}
echo "open http://127.0.0.1:$port/wordshow?num_words=5 and http://127.0.0.1:$port/cgi/clockpage.cgi"
cd "$top/build/x86_64/stage"
exec ./plughost --listening_ports "127.0.0.1:$port" --plugin /wordshow=./wordshow.so
