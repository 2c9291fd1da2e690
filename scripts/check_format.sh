#!/usr/bin/env bash
# Fails on C++ files of ours that clang-format (the repository's .clang-format) would change.
# Third-party and generated files are not ours; the front end is TypeScript.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14

mapfile -t files < <(git ls-files -- 'backend/*' 'desktop/*' 'bench/*' 'quillfenAppKit/*' |
  grep -E '\.(cpp|cc|h|hpp)$' || true)
mapfile -t changed < <(printf '%s\n' "${files[@]}" |
  xargs -r -P "$(nproc)" -n 16 "$format" --style=file --dry-run 2>&1 |
  sed -nE 's/^([^:]+):[0-9]+:[0-9]+: (warning|error): code should be clang-formatted.*/\1/p' |
  sort -u)
if [ ${#changed[@]} -gt 0 ]; then
  printf '%s\n' "${changed[@]}" | sed 's/^/  /' >&2
  echo "check_format: ${#changed[@]} of ${#files[@]} files differ from clang-format; run" \
    "$format -i on them" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
