#!/usr/bin/env bash
# A library file through POST /api/cloud/upload to the stand-in's drive, beside its floor: a bare
# libcurl program (bench/cloud_upload_floor.cpp) sending the same file from disk to the same
# transfer host, with a ticket taken from the drive directly. Each round makes a fresh file, so
# the drive never answers `reused`; the floor's ticket is taken first and never completed, so it
# does not make loomhall's one reused either; the two transfers go in alternating order. The
# service's time includes its ticket and completion calls. Targets: at least 0.8x the floor's
# throughput; loomhall's peak resident size (VmHWM, reset through clear_refs just before the
# upload) grows under 32 MiB (the largest rise of the rounds is printed). Works with a transfer
# host that takes the body whole or streams it to disk: only the ticket's address is used.
source "$(dirname "$0")/lib.sh"
bench_build loomhall loomhall-standin cloud_upload_floor
start_signed_in
MB=${BENCH_MB:-200}
BYTES=$((MB * 1024 * 1024))
ACCOUNT_TOKEN=demo-token-10001

# loom_upload FILE_ID: seconds of the upload; its peak rise in KiB goes to $BENCH_TMP/rise.
loom_upload() {
  echo 5 >"/proc/$LOOM_PID/clear_refs"
  local before after s
  before=$(rss_kb "$LOOM_PID" VmHWM)
  s=$(seconds curl -sf -o "$BENCH_TMP/up.json" -X POST "$LOOM/api/cloud/upload" \
    -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' -d "{\"file_ids\":[\"$1\"]}")
  after=$(rss_kb "$LOOM_PID" VmHWM)
  jq -e '.results[0].cloud_id' "$BENCH_TMP/up.json" >/dev/null || { cat "$BENCH_TMP/up.json" >&2; return 1; }
  echo $((after - before)) >"$BENCH_TMP/rise"
  echo "$s"
}

# floor_upload FILE: seconds of the bare transfer, with a ticket of its own.
floor_upload() {
  local out
  out=$("$BENCH_BIN"/cloud_upload_floor "$1" "$(jq -r .data.upload.url "$BENCH_TMP/ticket.json")" \
    "$(jq -r '.data.upload.method // "PUT" | if . == "" then "PUT" else . end' "$BENCH_TMP/ticket.json")" \
    "${FLOOR_HEADERS[@]}")
  awk '/^FLOOR_SECONDS/ { print $2 }' <<<"$out"
}

: >"$BENCH_TMP/rounds"
for round in $(seq "${BENCH_ROUNDS:-5}"); do
  f="$BENCH_TMP/round.bin"
  head -c "$BYTES" /dev/urandom >"$f"
  sha=$(sha256sum "$f" | cut -d' ' -f1)
  id=$(curl -sf -H "Authorization: Bearer $TOKEN" -F "file=@$f" "$LOOM/api/files" | jq -r .id)
  [ -n "$id" ] && [ "$id" != null ] || { echo "library upload failed" >&2; exit 1; }
  curl -sf -o "$BENCH_TMP/ticket.json" -X POST "$STANDIN/api/v1/storage/files/upload-url" \
    -H "Authorization: Bearer $ACCOUNT_TOKEN" -H 'Content-Type: application/json' \
    -d "{\"app\":\"canvas\",\"name\":\"floor.bin\",\"size\":$BYTES,\"mime\":\"application/octet-stream\",\"sha256\":\"$sha\"}"
  jq -e '.data.reused == false and .data.upload.url != null' "$BENCH_TMP/ticket.json" >/dev/null ||
    { cat "$BENCH_TMP/ticket.json" >&2; exit 1; }
  mapfile -t FLOOR_HEADERS < <(jq -r '.data.upload.headers // {} | to_entries[] | "\(.key): \(.value)"' "$BENCH_TMP/ticket.json")
  if ((round % 2)); then
    floor=$(floor_upload "$f")
    ours=$(loom_upload "$id")
  else
    ours=$(loom_upload "$id")
    floor=$(floor_upload "$f")
  fi
  [ -n "$floor" ] && [ -n "$ours" ] || { echo "round $round failed" >&2; exit 1; }
  echo "$ours $floor $(cat "$BENCH_TMP/rise")" >>"$BENCH_TMP/rounds"
  curl -sf -o /dev/null -X DELETE -H "Authorization: Bearer $TOKEN" "$LOOM/api/files/$id"
  rm -f "$f"
done
rise=$(awk '$3 > m { m = $3 } END { print m + 0 }' "$BENCH_TMP/rounds")
echo "cloud upload of a $MB MiB library file; medians of ${BENCH_ROUNDS:-5} alternating rounds"
printf "%10s %12s %10s %7s %7s %14s %10s\n" loom_MB/s floor_MB/s seconds ratio target rise_MiB target
awk -v o="$(col 1)" -v f="$(col 2)" -v mb="$MB" -v r="$rise" 'BEGIN {
  printf "%10.0f %12.0f %10.3f %7.2f %7s %14.1f %10s\n", mb / o, mb / f, o, f / o, "0.80", r / 1024, "32" }'
