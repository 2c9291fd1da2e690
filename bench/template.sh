#!/usr/bin/env bash
# Template package: pack and unpack of 200 assets of 1 MiB beside a bare libzip program doing the
# same (Deflate, then every entry read back). Target: at most 1.3x the floor's time.
source "$(dirname "$0")/lib.sh"
bench_build template_pack
"$BENCH_BIN"/template_pack "${BENCH_ROUNDS:-3}"
