#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb) with the openbox window manager, under the
# xcb platform whatever the caller set:  xvfb-test.sh PROGRAM [ARGS...]
set -euo pipefail
export QT_QPA_PLATFORM=xcb
# In the sanitizer build: what the desktop's own libraries leak is not the program's.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/../tests/desktop/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  # The window manager is up once it has claimed the screen.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  wait $wm 2>/dev/null
  exit $rc' xvfb-test "$@"
