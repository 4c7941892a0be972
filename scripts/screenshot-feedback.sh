#!/usr/bin/env bash
# Takes the pictures of the feedback form: docs/feedback-form.png (filled in) and
# docs/feedback-missing-name.png (after the "Missing Information" warning, the focus in the name
# field): the real form on an X server of its own (Xvfb) with a window manager. Expects a build in
# build/.  screenshot-feedback.sh [FORM.png [MISSING-NAME.png]]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/docs/feedback-form.png}
missing=${2:-$top/docs/feedback-missing-name.png}
build=${BUILD_DIR:-$top/build}
cmake --build "$build" -j2 --target halv_feedback_screenshot >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$(dirname "$out")" "$(dirname "$missing")"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
"$top/scripts/xvfb-window.sh" 640x640 "$build/tests/web/halv_feedback_screenshot" "$out"
"$top/scripts/xvfb-window.sh" 640x640 "$build/tests/web/halv_feedback_screenshot" "$missing" \
  --after-missing-name
echo "$out"
echo "$missing"
