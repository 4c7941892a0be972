#!/usr/bin/env bash
# Installs what is needed, builds the updater alone (the tests are built by scripts/test.sh) and
# starts its window. Arguments go to the updater ("-rep", "-factory"), but for these:
#   --simulated[=OPTIONS]  also builds halvsim, and starts the window on a simulated instrument
#                          ("halvsim updatable") presented as the maker's cable on ttyUSB0.
#                          OPTIONS, separated by commas, go to halvsim: its own (--pace,
#                          --transcript) and the instrument's (type=15, state=waiting,
#                          fault=stall:W:50, battery=9, ...). Closing the window ends it.
#   --no-build             installs and builds nothing: uses the build as it is.
# The build is build/ (or BUILD_DIR).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
simulated=0 install=1
sim_options=()
args=()
for a in "$@"; do
  case $a in
    --simulated) simulated=1 ;;
    --simulated=*)
      simulated=1
      IFS=, read -r -a more <<<"${a#--simulated=}"
      sim_options+=("${more[@]}")
      ;;
    --no-build) install=0 ;;
    *) args+=("$a") ;;
  esac
done

if [ $install = 1 ]; then
  "$top/scripts/install-deps.sh"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  targets=(HalvBSL)
  if [ $simulated = 1 ]; then
    # halvsim comes with the tests' build option.
    if grep -q '^HALVBSL_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
      cmake -S "$top" -B "$build" -DHALVBSL_BUILD_TESTS=ON
    fi
    targets+=(halvsim)
  fi
  cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
fi
[ $simulated = 1 ] || exec "$build/app/HalvBSL" "${args[@]}"

halvsim=$build/sim/halvsim
for program in "$build/app/HalvBSL" "$halvsim"; do
  [ -x "$program" ] || { echo "start.sh: $program is not built (run scripts/start.sh --simulated)" >&2; exit 1; }
done
flags=() instrument=() type=7
for o in "${sim_options[@]}"; do
  case $o in
    --*) flags+=("$o") ;;
    *) instrument+=("$o") ;;
  esac
  case $o in type=*) type=${o#type=} ;; esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/halvbsl-simulated.XXXXXX")
sim="" app=""
cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  exec 3>&- || true  # halvsim ends when its input closes
  if [ -n "$sim" ]; then
    for _ in $(seq 50); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The instrument on a pseudo-terminal linked as ttyUSB0, its input a FIFO that only this script
# writes to: read-write, the open does not wait for halvsim, and none of the programs started
# here holds a copy of it.
mkdir "$work/dev"
mkfifo "$work/sim.in"
"$halvsim" "${flags[@]}" --link "$work/dev/ttyUSB0" updatable \
  "${instrument[@]}" <"$work/sim.in" 3>&- &
sim=$!
exec 3<>"$work/sim.in"
for _ in $(seq 100); do
  [ -e "$work/dev/ttyUSB0" ] && break
  kill -0 "$sim" 2>/dev/null || break
  sleep 0.05
done
if [ ! -e "$work/dev/ttyUSB0" ]; then
  rc=0
  wait "$sim" || rc=$?
  sim=""
  echo "start.sh: halvsim did not present the simulated instrument (exit status $rc)" >&2
  exit 1
fi
"$top/scripts/fake-sysfs.sh" "$work/sys" ttyUSB0 "Halvorn USB Cable" 1b2a:8414 "HALVORN_LNK[A1]" >/dev/null

if [ "$type" != 7 ]; then
  # The build's image is type 7's: another type needs one of its own, opened from the window.
  name=$("$halvsim" image "type=$type" 2>&1 >"$work/image.txt" | sed -n 's/^halvsim: save it as \([^ ]*\).*/\1/p')
  mv "$work/image.txt" "$work/$name"
  echo "start.sh: the simulated instrument is of type $type; open its firmware image"
  echo "  $work/$name"
  echo "  with File > Open Firmware File (the updater needs -rep for that menu)"
fi
echo "start.sh: the window lists the simulated instrument as ttyUSB0; closing it ends the simulator."
echo "  Type power and Enter here to switch the simulated instrument off and on."

HALVBSL_SYSFS_ROOT="$work/sys" HALVBSL_DEV_DIR="$work/dev" "$build/app/HalvBSL" "${args[@]}" 3>&- &
app=$!
# Lines typed here go to halvsim, while the window is open and until this input ends.
reading=1
while [ $reading = 1 ] && kill -0 "$app" 2>/dev/null; do
  got=0
  read -r -t 0.5 line || got=$?
  if [ $got = 0 ]; then
    printf '%s\n' "$line" >&3
  elif [ $got -le 128 ]; then
    reading=0
  fi
done
rc=0
wait "$app" || rc=$?
app=""
exit $rc
