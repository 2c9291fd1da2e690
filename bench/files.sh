#!/usr/bin/env bash
# Upload and download of a large library file, beside their floors: sha256sum plus a bare copy
# of the same file for the upload, a bare read for the download. Targets: at least 0.8x the
# floor's throughput, and the service's peak resident size under 64 MiB above idle.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin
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

floor_down=$(seconds cat "$big")
down=$(seconds curl -s -o /dev/null "$LOOM/api/files/$id/raw")

printf "%-10s %10s %10s %10s %7s\n" what MB/s floor_MB/s seconds ratio
awk -v mb="$MB" -v t="$up" -v f="$floor_up" 'BEGIN { printf "%-10s %10.0f %10.0f %10.3f %7.2f\n", "upload", mb/t, mb/f, t, f/t }'
awk -v mb="$MB" -v t="$down" -v f="$floor_down" 'BEGIN { printf "%-10s %10.0f %10.0f %10.3f %7.2f\n", "download", mb/t, mb/f, t, f/t }'
echo "resident: idle $((idle / 1024)) MiB, peak $((peak / 1024)) MiB, growth $(((peak - idle) / 1024)) MiB"
