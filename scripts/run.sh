#!/usr/bin/env bash
# Builds and starts the program with a local stand-in for the remote account service, so the
# whole application works on this machine without any outside service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
(cd frontend && npm ci --no-audit --no-fund --loglevel=error && npm run build)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"$(nproc)"

data=${QF_DATA_DIR:-$HOME/.local/share/QuillfenCanvas-demo}
mkdir -p "$data"
standin_out=$(mktemp)
build/bin/loomhall-standin --addr 127.0.0.1:0 >"$standin_out" &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f "$standin_out"' EXIT
for _ in $(seq 100); do grep -q STANDIN_READY "$standin_out" && break; sleep 0.1; done
home_url=$(sed -n 's/^STANDIN_READY //p' "$standin_out")
# The stand-in's first demo account (backend/cmd/standin/account.cpp lists them all).
cat >&2 <<EOF
account-service stand-in at $home_url; sign in with its demo account:
  phone     13800000001
  password  demo-pass-1
  SMS code  246810 (the stand-in accepts it for every demo account and sends no message)
EOF

if [ -x build/bin/QuillfenCanvas ]; then
  export CANVAS_HOME_URL=$home_url
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: starting QuillfenCanvas under xvfb-run" >&2
    xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/QuillfenCanvas
  else
    build/bin/QuillfenCanvas
  fi
else
  build/bin/loomhall --data-dir "$data" --home-url "$home_url"
fi
