#!/usr/bin/env bash
# Runs a program that shows a window and saves its picture, on an X server of its own (Xvfb) with a
# window manager, so that the window gets its frame:  xvfb-window.sh WxH PROGRAM OUT.png [ARGS...]
set -euo pipefail
screen=$1 program=$2
shift 2
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  "$@"
  rc=$?
  kill $wm 2>/dev/null
  exit $rc' xvfb-window "$program" "$@"
