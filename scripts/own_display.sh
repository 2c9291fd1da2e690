#!/usr/bin/env bash
# Runs a command on a virtual display of its own, so that window tests run side by side: each
# sees only its own windows, and a screenshot shows what its test drew. Xvfb picks a free
# display number itself (-displayfd), so two starting at once never take the same one.
set -euo pipefail
dir=$(mktemp -d /tmp/qf-display-XXXXXX)
xvfb=
cleanup() {
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkfifo "$dir/number"
# -noreset: by default the server resets as its last client leaves, and a program connecting in
# that moment is refused (a test polling for a window while the program starts made it fail)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$dir/number" 2>"$dir/log" &
xvfb=$!
if ! read -r number <"$dir/number"; then
  echo "own_display: Xvfb did not start: $(cat "$dir/log")" >&2
  exit 1
fi
status=0
DISPLAY=:$number "$@" || status=$?
# a failure on a display that went away is the display's, not the test's: say so
if [ "$status" -ne 0 ] && ! kill -0 "$xvfb" 2>/dev/null; then
  echo "own_display: Xvfb :$number ended during the run: $(cat "$dir/log")" >&2
fi
exit $status
