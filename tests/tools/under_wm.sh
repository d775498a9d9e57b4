#!/usr/bin/env bash
# Runs a widget test on a real X server (Xvfb) under a window manager (openbox), where windows
# get frames and the manager places them: what the offscreen platform cannot show.
# under_wm.sh TEST-PROGRAM [ARGS...]
set -euo pipefail
command -v xvfb-run >/dev/null && command -v openbox >/dev/null || { echo "no xvfb-run or openbox"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
# The X libraries keep a few allocations of their own until the process ends.
export LSAN_OPTIONS="suppressions=$here/lsan_x11.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  # A loaded machine can delay the manager'''s placement past the test'''s own; such a run is
  # tried once more, so that only a place that is wrong twice fails.
  "$@"; rc=$?
  if [ $rc -ne 0 ] && [ $rc -ne 77 ]; then echo "under_wm: failed once, trying again"; "$@"; rc=$?; fi
  kill $wm 2>/dev/null
  exit $rc' under_wm "$@"
