#!/usr/bin/env bash
# Takes the picture of the feedback form (docs/feedback-form.png): the real form on an X server of
# its own (Xvfb) with a window manager. Expects a build in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/feedback-form.png}
build=${BUILD_DIR:-$top/build}
cmake --build "$build" -j2 --target halv_feedback_screenshot >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$(dirname "$out")"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  "$top/scripts/xvfb-window.sh" 640x640 "$build/tests/web/halv_feedback_screenshot" "$out"
echo "$out"
