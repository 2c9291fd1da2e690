#!/usr/bin/env bash
# The updater's download and verification of a 256 MiB signed package from the stand-in on
# loopback, beside its floor: curl writing the same bytes to a file, then b2sum of it (BLAKE2b,
# the hash the signature covers). Target: at most 1.2x the floor's time.
source "$(dirname "$0")/lib.sh"
command -v minisign >/dev/null || bash scripts/deps.sh test
bench_build loomhall-standin update_download

MB=${BENCH_MB:-256}
pkg="$BENCH_TMP/package.bin"
head -c $((MB * 1024 * 1024)) /dev/urandom >"$pkg"
minisign -G -W -f -p "$BENCH_TMP/key.pub" -s "$BENCH_TMP/key.sec" >/dev/null
minisign -S -s "$BENCH_TMP/key.sec" -m "$pkg" -t "version:9.0.0" >/dev/null
sync

start_ready STANDIN STANDIN_READY "$BENCH_BIN"/loomhall-standin --addr 127.0.0.1:0
curl -sf -X PUT -H "Content-Type: application/octet-stream" --data-binary "@$pkg" "$STANDIN/_update/packages/bench?mode=length" >/dev/null
sig=$(base64 -w0 "$pkg.minisig")
printf '{"version":"9.0.0","platforms":{"linux-x86_64":{"url":"%s/packages/bench","signature":"%s"}}}' \
  "$STANDIN" "$sig" | curl -sf -X PUT -H "Content-Type: application/json" --data-binary @- "$STANDIN/_update/manifest" >/dev/null
key=$(base64 -w0 "$BENCH_TMP/key.pub")

# Each figure is the median of rounds that alternate the two.
: >"$BENCH_TMP/rounds"
for _ in $(seq "${BENCH_ROUNDS:-5}"); do
  floor=$(seconds sh -c "curl -s -o '$BENCH_TMP/floor.bin' '$STANDIN/packages/bench' && b2sum '$BENCH_TMP/floor.bin' >/dev/null")
  rm -f "$BENCH_TMP/floor.bin"
  ours=$("$BENCH_BIN"/update_download "$STANDIN/api/v1/update/canvas/pro-client/latest.json" "$key" | awk '/^UPDATE_SECONDS/ { print $2 }')
  [ -n "$ours" ] || { echo "update_download failed" >&2; exit 1; }
  echo "$floor $ours" >>"$BENCH_TMP/rounds"
done
floor=$(col 1)
ours=$(col 2)
awk -v f="$floor" -v o="$ours" -v mb="$MB" 'BEGIN {
  printf "update download+verify %d MiB: %.3f s   floor (curl to file + b2sum): %.3f s   ratio %.2fx (target <= 1.2x)\n", mb, o, f, o / f }'
