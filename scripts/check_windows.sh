#!/usr/bin/env bash
# Compiles the Windows forms of the platform layers (*_windows.cpp) with MinGW, syntax only: they
# cannot run here, but they must not rot. Each file gets the include roots of its unit, taken from
# a file of the same folder in the build's compile_commands.json, so the direction of use holds
# for them too.
# Usage: scripts/check_windows.sh <configured build dir>
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build dir}
cxx=x86_64-w64-mingw32-g++-posix
commands="$build/compile_commands.json"
[ -f "$commands" ] || { echo "check_windows: no $commands" >&2; exit 1; }

# Header-only libraries of the build machine that the MinGW compiler does not search.
sys=$(mktemp -d /tmp/qf-mingw-XXXXXX)
trap 'rm -rf "$sys"' EXIT
ln -s /usr/include/nlohmann "$sys/nlohmann"

mapfile -t files < <(git ls-files -- 'backend/*_windows.cpp' 'desktop/*_windows.cpp' \
  'quillfenAppKit/*_windows.cpp')
status=0
for f in "${files[@]}"; do
  # The include flags of a sibling compiled for this system.
  mapfile -t includes < <(python3 - "$commands" "$(pwd)/$(dirname "$f")" <<'PY'
import json, shlex, sys, os
entries = json.load(open(sys.argv[1]))
folder = sys.argv[2]
for e in entries:
    if os.path.dirname(e["file"]) != folder:
        continue
    args = e.get("arguments") or shlex.split(e["command"])
    out, i = [], 0
    while i < len(args):
        a = args[i]
        if a in ("-I", "-isystem", "-iquote"):
            out += [a, args[i + 1]]; i += 2; continue
        if a.startswith(("-I", "-iquote")) and not a.startswith("-isystem"):
            out.append(a)
        i += 1
    print("\n".join(out))
    break
PY
  )
  if [ ${#includes[@]} -eq 0 ]; then
    echo "check_windows: $f: no file of its folder in the build, so its unit is unknown" >&2
    status=1
    continue
  fi
  if ! $cxx -std=c++23 -fsyntax-only -Wall -Wextra -Wno-unused-parameter \
      -Wno-missing-field-initializers -Werror -isystem "$sys" "${includes[@]}" "$f"; then
    echo "check_windows: $f does not compile for Windows" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_windows: ${#files[@]} Windows file(s) compile"
exit $status
