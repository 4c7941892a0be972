#!/usr/bin/env bash
# Presents a serial port in a fake sysfs tree, so that the updater lists it when started with
# HALVBSL_SYSFS_ROOT=SYSROOT (and HALVBSL_DEV_DIR pointing at the folder with the port's node).
#   scripts/fake-sysfs.sh SYSROOT NAME [PRODUCT [VID:PID [SERIAL]]]
# e.g. scripts/fake-sysfs.sh /tmp/halv/sys ttyUSB0 "Halvorn USB Cable" 1b2a:8414 "HALVORN_LNK[A1]"
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
sys=$1 name=$2 product=${3:-} ids=${4:-0403:6001} serial=${5:-}
case $name in */*|.*|"") echo "fake-sysfs: bad port name: $name" >&2; exit 2 ;; esac
n=1
while [ -e "$sys/devices/usb1/1-$n" ]; do n=$((n + 1)); done
usb="$sys/devices/usb1/1-$n"
port="$usb/1-$n:1.0/$name"
mkdir -p "$port" "$sys/class/tty/$name"
echo "${ids%%:*}" > "$usb/idVendor"
echo "${ids##*:}" > "$usb/idProduct"
[ -n "$product" ] && printf '%s\n' "$product" > "$usb/product"
[ -n "$serial" ] && printf '%s\n' "$serial" > "$usb/serial"
ln -sfn "../../../devices/usb1/1-$n/1-$n:1.0/$name" "$sys/class/tty/$name/device"
echo "$sys/class/tty/$name"
