#!/usr/bin/env bash
# GET /api/health while 8 clients keep sending 10 MB request lines, beside health alone; also the
# time each long line waits for its 414 and the service's CPU seconds over the run.
# Target: health under that load at least 0.7x of health alone.
source "$(dirname "$0")/lib.sh"
bench_build loomhall

start_ready LOOM LOOMHALL_READY "$BENCH_BIN"/loomhall --addr 127.0.0.1:0 --data-dir "$BENCH_TMP/data" \
  --home-url http://127.0.0.1:9
LOOM_PID=${BENCH_PIDS[-1]}
port=${LOOM##*:}

cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"; }

read -r alone a50 a99 < <(wrk_rps "$LOOM/api/health" 8)

# Each sender: connect, send the line until refused, read the reply, again until stopped.
cat >"$BENCH_TMP/sender.py" <<'PY'
import socket, sys, time
port, out, stop = int(sys.argv[1]), sys.argv[2], sys.argv[3]
import os
line = b"GET /" + b"a" * (10 << 20)
waits = []
while not os.path.exists(stop):
    s = socket.create_connection(("127.0.0.1", port))
    start = time.monotonic()
    try:
        s.sendall(line)
    except OSError:
        pass  # refused before it was all sent
    reply = b""
    try:
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        pass
    if reply.startswith(b"HTTP/1.1 414"):
        waits.append(time.monotonic() - start)
    s.close()
with open(out, "w") as f:
    f.write("\n".join("%.4f" % w for w in waits) + "\n")
PY

cpu_before=$(cpu_seconds "$LOOM_PID")
senders=()
for i in $(seq 8); do
  python3 "$BENCH_TMP/sender.py" "$port" "$BENCH_TMP/waits.$i" "$BENCH_TMP/stop" &
  senders+=($!)
done
read -r loaded l50 l99 < <(wrk_rps "$LOOM/api/health" 8)
touch "$BENCH_TMP/stop"
wait "${senders[@]}"
cpu_after=$(cpu_seconds "$LOOM_PID")

cat "$BENCH_TMP"/waits.* | grep -v '^$' >"$BENCH_TMP/waits" || true
lines=$(wc -l <"$BENCH_TMP/waits")
wait50=$(median <"$BENCH_TMP/waits" | awk '{ printf "%.1f", $1 * 1000 }')
printf "%-22s %10s %8s %8s\n" health rps p50_ms p99_ms
printf "%-22s %10s %8s %8s\n" alone "$alone" "$a50" "$a99"
printf "%-22s %10s %8s %8s\n" "with 8 x 10 MB lines" "$loaded" "$l50" "$l99"
echo "ratio $(awk -v a="$loaded" -v b="$alone" 'BEGIN { printf "%.2f", a / b }') (target >= 0.7)"
echo "10 MB lines refused: $lines, median wait for the 414 ${wait50} ms"
echo "service CPU over the loaded run: $(awk -v a="$cpu_before" -v b="$cpu_after" 'BEGIN { printf "%.2f", b - a }') s"
