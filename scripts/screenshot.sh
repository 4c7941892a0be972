#!/usr/bin/env bash
# Takes the pictures of the main window for the README: the real window on an X server of its own
# (Xvfb) with a window manager, listing a simulated instrument presented through a fake sysfs tree.
#   scripts/screenshot.sh [OUT]             the idle window (docs/main-window.png)
#   scripts/screenshot.sh --success [OUT]   the window after it updated the simulated instrument
#                                           (docs/main-window-success.png)
#   scripts/screenshot.sh --mid-upload [OUT] the window in the middle of the upload of an update
#                                           (docs/update-mid-upload.png)
#   scripts/screenshot.sh --broken-off [OUT] the window after an update that broke off in the
#                                           upload (docs/update-broken-off.png)
#   scripts/screenshot.sh --waiting [OUT]   the window started while the settings file says that
#                                           an update waits to be finished (docs/update-waiting.png)
#   scripts/screenshot.sh --unfinished-question [OUT]
#                                           the "Unfinished Update" question over the window
#                                           (docs/unfinished-update-question.png)
# Uses the build in build/ (or BUILD_DIR), and configures one there when there is none.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode=idle
screen=640x480
case "${1:-}" in
  --success) mode=success; shift ;;
  --broken-off) mode=broken; shift ;;
  --mid-upload) mode=middle; shift ;;
  --unfinished-question) mode=question; shift ;;
  --waiting) mode=waiting; shift ;;
esac
if [ $mode = success ]; then
  out=${1:-$top/docs/main-window-success.png}
  personality=(updatable type=7)
  shot=(--after-update)
elif [ $mode = middle ]; then
  out=${1:-$top/docs/update-mid-upload.png}
  personality=(updatable type=7)
  shot=(--mid-upload)
elif [ $mode = broken ]; then
  out=${1:-$top/docs/update-broken-off.png}
  # The loader refuses the upload from its 20th data frame on.
  personality=(updatable type=7 fault=refuse:W:20:-1)
  shot=(--after-update)
elif [ $mode = question ]; then
  out=${1:-$top/docs/unfinished-update-question.png}
  personality=(loader type=7)
  shot=(--unfinished-question)
  screen=1024x768  # the box is wider than the window
elif [ $mode = waiting ]; then
  out=${1:-$top/docs/update-waiting.png}
  personality=(loader type=7)
  shot=()
else
  out=${1:-$top/docs/main-window.png}
  personality=(loader type=7)
  shot=()
fi
build=${BUILD_DIR:-$top/build}
# A fresh clone has no build yet; the pictures need the test programs, so not a build without them.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
elif grep -q '^HALVBSL_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  cmake -S "$top" -B "$build" -DHALVBSL_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" -j2 --target halv_screenshot halvsim >/dev/null
work=$(mktemp -d)
sim=""
cleanup() {
  exec 3>&- || true  # the simulator ends when its input closes
  [ -n "$sim" ] && wait "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/dev" "$work/home"
# The simulated type-7 instrument, on a pseudo-terminal presented as ttyUSB0.
mkfifo "$work/sim.in"
"$build/sim/halvsim" --link "$work/dev/ttyUSB0" "${personality[@]}" <"$work/sim.in" >"$work/sim.log" 2>&1 &
sim=$!
exec 3>"$work/sim.in"
for _ in $(seq 50); do [ -e "$work/dev/ttyUSB0" ] && break; sleep 0.1; done
[ -e "$work/dev/ttyUSB0" ] || { cat "$work/sim.log" >&2; exit 1; }
"$top/scripts/fake-sysfs.sh" "$work/sys" ttyUSB0 "Halvorn USB Cable" 1b2a:8414 "HALVORN_LNK[A1]" >/dev/null
mkdir -p "$(dirname "$out")"
if [ $mode = waiting ]; then
  # What an update that broke off after the erase leaves: the settings file, marked.
  data="$work/home/.local/share/Halvorn/HalvBSL"
  mkdir -p "$data"
  printf '***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\ntype="QP"\r\nsn="QP-01234"\r\nerased="1"\r\n' \
    >"$data/QT7 Pro.settings.txt"
fi
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
HALVBSL_SYSFS_ROOT="$work/sys" HALVBSL_DEV_DIR="$work/dev" \
  "$top/scripts/xvfb-window.sh" $screen "$build/tests/app/halv_screenshot" "${shot[@]}" "$out"
echo "$out"
