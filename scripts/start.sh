#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the updater.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j"$(nproc 2>/dev/null || echo 2)"
if [ -x "$top/build/app/HalvBSL" ]; then
  exec "$top/build/app/HalvBSL" "$@"
fi
echo "Built the device library, the loader engine and the simulators (build/)."
echo "The updater window is not built yet: this would start build/app/HalvBSL."
echo "Try a simulated device meanwhile: build/sim/halvsim --help"
