#!/usr/bin/env bash
# Upload and download of a large library file, beside their floors: sha256sum plus a bare copy
# of the same file for the upload; for the download a bare read of the file, and a bare server
# sending it with sendfile to the same client over loopback (the transport's floor). Targets:
# at least 0.8x the floor's throughput, and the service's peak resident size under 64 MiB above
# idle.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin download_floor
start_signed_in

MB=${BENCH_MB:-500}
big="$BENCH_TMP/big.bin"
head -c $((MB * 1024 * 1024)) /dev/urandom >"$big"
sync

idle=$(rss_kb "$LOOM_PID" VmRSS)
floor_up=$(awk -v a="$(seconds sha256sum "$big")" -v b="$(seconds cp "$big" "$BENCH_TMP/copy.bin")" \
  'BEGIN { printf "%.3f", a + b }')
rm -f "$BENCH_TMP/copy.bin"
up=$(seconds curl -s -o "$BENCH_TMP/up.json" -H "Authorization: Bearer $TOKEN" -F "file=@$big" "$LOOM/api/files")
peak=$(rss_kb "$LOOM_PID" VmHWM)
id=$(sed -n 's/.*"id":"\([^"]*\)".*/\1/p' "$BENCH_TMP/up.json" | head -1)
[ -n "$id" ] || { cat "$BENCH_TMP/up.json" >&2; exit 1; }

# Downloads are short: each figure is the median of rounds that alternate the three.
start_ready FLOOR FLOOR_READY "$BENCH_BIN"/download_floor "$big"
: >"$BENCH_TMP/rounds"
for _ in $(seq "${BENCH_ROUNDS:-5}"); do
  echo "$(seconds cat "$big") $(seconds curl -s -o /dev/null "$FLOOR/") $(seconds curl -s -o /dev/null "$LOOM/api/files/$id/raw")" >>"$BENCH_TMP/rounds"
done
floor_read=$(col 1)
floor_send=$(col 2)
down=$(col 3)

printf "%-22s %10s %10s %10s %7s\n" what MB/s floor_MB/s seconds ratio
row() { awk -v n="$1" -v mb="$MB" -v t="$2" -v f="$3" 'BEGIN { printf "%-22s %10.0f %10.0f %10.3f %7.2f\n", n, mb/t, mb/f, t, f/t }'; }
row "upload" "$up" "$floor_up"
row "download (bare read)" "$down" "$floor_read"
row "download (sendfile)" "$down" "$floor_send"
echo "resident: idle $((idle / 1024)) MiB, peak $((peak / 1024)) MiB, growth $(((peak - idle) / 1024)) MiB"
