#!/usr/bin/env bash
# A 200 MB library file through POST /api/cloud/upload to the stand-in's drive, beside its floor:
# a bare libcurl program PUTting the same file from disk to the same transfer endpoint. Figures
# are medians of rounds that alternate the two. Targets: at least 0.8x the floor's throughput;
# loomhall's peak resident memory (VmHWM, reset through clear_refs) grows under 32 MiB.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin cloud_upload_floor
start_signed_in

MB=${BENCH_MB:-200}
file="$BENCH_TMP/upload.bin"
head -c $((MB * 1000 * 1000)) /dev/urandom >"$file"
size=$(stat -c %s "$file")
sha=$(sha256sum "$file" | cut -d' ' -f1)
id=$(curl -sf -H "Authorization: Bearer $TOKEN" -F "file=@$file;filename=upload.bin" "$LOOM/api/files" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
sync

json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

: >"$BENCH_TMP/rounds"
for _ in $(seq "${BENCH_ROUNDS:-5}"); do
  # The floor: a ticket of the drive's own, then the transfer alone.
  ticket=$(curl -sf -H "Authorization: Bearer demo-token-10001" -H "Content-Type: application/json" \
    -d "{\"app\":\"canvas\",\"name\":\"floor.bin\",\"size\":$size,\"sha256\":\"$sha\"}" \
    "$STANDIN/api/v1/storage/files/upload-url")
  url=$(echo "$ticket" | json 'd["data"]["upload"]["url"]')
  header=$(echo "$ticket" | json '"".join(k + ": " + v for k, v in d["data"]["upload"]["headers"].items())')
  floor=$(build/bin/cloud_upload_floor "$url" "$header" "$file" | awk '/^FLOOR_SECONDS/ { print $2 }')
  [ -n "$floor" ] || { echo "floor upload failed" >&2; exit 1; }

  echo 5 >"/proc/$LOOM_PID/clear_refs"
  before=$(rss_kb "$LOOM_PID" VmRSS)
  s=$(date +%s.%N)
  reply=$(curl -sf -H "Authorization: Bearer $TOKEN" -H "Content-Type: application/json" \
    -d "{\"file_ids\":[\"$id\"]}" "$LOOM/api/cloud/upload")
  e=$(date +%s.%N)
  hwm=$(rss_kb "$LOOM_PID" VmHWM)
  cloud=$(echo "$reply" | json 'd["results"][0].get("cloud_id", "")')
  [ -n "$cloud" ] || { echo "upload failed: $reply" >&2; exit 1; }
  # Gone from the drive (and unlinked here), so the next round transfers the bytes again.
  curl -sf -X DELETE -H "Authorization: Bearer $TOKEN" "$LOOM/api/cloud/files/$cloud" >/dev/null
  ours=$(awk -v a="$s" -v b="$e" 'BEGIN { printf "%.3f", b - a }')
  echo "$floor $ours $(( (hwm - before) / 1024 ))" >>"$BENCH_TMP/rounds"
done
floor=$(col 1)
ours=$(col 2)
grow=$(col 3)
awk -v f="$floor" -v o="$ours" -v g="$grow" -v b="$size" 'BEGIN {
  printf "cloud upload %.0f MB: %.0f MB/s   floor (libcurl PUT from disk): %.0f MB/s   ratio %.2fx (target >= 0.8x)\n", b / 1e6, b / 1e6 / o, b / 1e6 / f, f / o
  printf "loomhall peak memory growth during the upload: %d MiB (target < 32 MiB)\n", g }'
