#!/usr/bin/env bash
# Archiving a generation result into the library: (a) a 20 MB result beside its floor, a bare
# fetch of the same bytes hashed with SHA-256 and written, fsynced and renamed (target: at least
# 0.8x the floor's speed); (b) how far archiving a 300 MB result raises the peak resident size
# (target: under 128 MiB).
source "$(dirname "$0")/lib.sh"
bench_build loomhall-standin archive_bench
start_ready STANDIN STANDIN_READY "$BENCH_BIN"/loomhall-standin --addr 127.0.0.1:0
FILES=$(sed -n 's/^STANDIN_FILES //p' "$BENCH_TMP/STANDIN.out" | head -1)

SMALL=$((20 * 1000 * 1000))
BIG=$((300 * 1000 * 1000))
: >"$BENCH_TMP/rounds"
for r in $(seq "${BENCH_ROUNDS:-5}"); do
  # A new name each round, so no round finds the bytes of the one before.
  a=$("$BENCH_BIN"/archive_bench archive "$STANDIN" "$FILES/files/a$r.png?size=$SMALL" "$BENCH_TMP/a$r" | cut -d' ' -f1)
  f=$("$BENCH_BIN"/archive_bench floor "$FILES/files/f$r.png?size=$SMALL" "$BENCH_TMP/f$r")
  echo "$a $f" >>"$BENCH_TMP/rounds"
  rm -rf "$BENCH_TMP/a$r" "$BENCH_TMP/f$r"
done
archive=$(col 1)
floor=$(col 2)
read -r _ rise < <("$BENCH_BIN"/archive_bench archive "$STANDIN" "$FILES/files/big.png?size=$BIG" "$BENCH_TMP/big")

printf "%-30s %10s %10s %7s %7s\n" what seconds floor ratio target
awk -v t="$archive" -v f="$floor" 'BEGIN { printf "%-30s %10.3f %10.3f %7.2f %7s\n", "archive 20 MB result", t, f, f/t, ">=0.80" }'
printf "%-30s %10s %10s %7s %7s\n" "archive 300 MB: peak rise MiB" "$rise" "-" "-" "<128"
