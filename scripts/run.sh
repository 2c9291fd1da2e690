#!/usr/bin/env bash
# Builds and starts the program with a local stand-in for the remote account service, so the
# whole application works on this machine without any outside service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run

# The front end: packages only when the lockfile changed since they were installed, the build
# only when a source is newer than the last build.
lock_sum=$(sha256sum frontend/package-lock.json | cut -d' ' -f1)
lock_stamp=frontend/node_modules/.qf-lock-sha256
if [ "$(cat "$lock_stamp" 2>/dev/null)" != "$lock_sum" ]; then
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" >"$lock_stamp"
fi
build_stamp=frontend/dist/.qf-built
if [ ! -f "$build_stamp" ] || [ "$lock_stamp" -nt "$build_stamp" ] ||
  [ -n "$(find frontend -path frontend/node_modules -prune -o -path frontend/dist -prune -o \
    -type f -newer "$build_stamp" -print -quit)" ]; then
  (cd frontend && npm run build)
  touch "$build_stamp"
fi

# Test hooks let the demo's updater ask the stand-in's update server (a release build keeps its
# https origin and key settings).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQF_TEST_HOOKS=ON >/dev/null
ninja -C build -j"$(nproc)"

data=${QF_DATA_DIR:-$HOME/.local/share/QuillfenCanvas-demo}
mkdir -p "$data"
# The demo's own update key: the stand-in serves no update until one is signed with it.
if [ ! -s "$data/update-key.pub" ]; then
  rm -f "$data/update-key.pub" "$data/update-key.sec"
  minisign -G -W -p "$data/update-key.pub" -s "$data/update-key.sec" >/dev/null
fi
standin_out=$(mktemp)
# The stand-in keeps the tokens it issues in the data folder, so a sign-in survives a restart.
build/bin/loomhall-standin --addr 127.0.0.1:0 --data-dir "$data/standin" >"$standin_out" &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f "$standin_out"' EXIT
for _ in $(seq 100); do grep -q STANDIN_READY "$standin_out" && break; sleep 0.1; done
home_url=$(sed -n 's/^STANDIN_READY //p' "$standin_out")
# The stand-in's first demo account (backend/cmd/standin/account.cpp lists them all).
cat >&2 <<EOF2
account-service stand-in at $home_url; sign in with its demo account:
  phone     13800000001
  password  demo-pass-1
  SMS code  246810 (the stand-in accepts it for every demo account and sends no message)
EOF2

if [ -x build/bin/QuillfenCanvas ]; then
  export CANVAS_HOME_URL=$home_url
  export QUILLFEN_UPDATE_ORIGIN=$home_url
  # The setting is the whole public key file, base64-encoded.
  QUILLFEN_UPDATE_PUBKEY=$(base64 -w0 "$data/update-key.pub")
  export QUILLFEN_UPDATE_PUBKEY
  echo "starting the QuillfenCanvas window…" >&2
  if [ -z "${DISPLAY:-}" ]; then
    echo "no display: starting QuillfenCanvas under xvfb-run" >&2
    xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/QuillfenCanvas
  else
    build/bin/QuillfenCanvas
  fi
else
  build/bin/loomhall --data-dir "$data" --home-url "$home_url"
fi
