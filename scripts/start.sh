#!/usr/bin/env bash
# Installs what is needed, builds the updater alone (the tests are built by scripts/test.sh) and
# starts its window. Arguments go to the updater ("-rep", "-factory").
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j"$(nproc 2>/dev/null || echo 2)" --target HalvBSL
exec "$top/build/app/HalvBSL" "$@"
