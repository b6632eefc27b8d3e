#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumetra, the simulated sensor,
# and, once its firmware runs, Parvane connected to it over the pipe pair.
#   scripts/run.sh                 Lumetra, then Parvane when "Pwr on" is ticked
#   scripts/run.sh --lumetra-only  Lumetra alone, the pipe pair free for Montrel
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/run.sh [--lumetra-only]" >&2
  exit 2
}
parvane=1
case "$#:${1:-}" in
  0:) ;;
  1:--lumetra-only) parvane=0 ;;
  *) usage ;;
esac

scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
run: the build is done, but Lumetra and Parvane are window programs and this
run: session has no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Run
run: scripts/run.sh in a terminal of a desktop session, as the desktop's user:
run: "su -" drops both variables and plain sudo drops WAYLAND_DISPLAY (see
run: the README on running the programs as root).
MSG
  exit 1
fi

# The firmware, once powered, reads the pipe "LumetraB" of the pair and holds
# a lock on it as long as it runs. The lock table is only looked at: taking
# the lock, even for a moment, could turn the sensor's own open away. Only the
# Lumetra started here counts: another sensor of this user may hold the lock
# of the same pipe, and Parvane would then talk to that one.
sensor_serves_pipe() {
  local pid=$1 dir
  if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
    dir="$XDG_RUNTIME_DIR/qel-virtpipe"
  else
    dir="/tmp/qel-virtpipe-$(id -u)"
  fi
  local fifo="$dir/virtpipeLumetraB" major minor inode
  read -r major minor inode < <(stat -c '%Hd %Ld %i' "$fifo" 2>/dev/null) || return 1
  grep -Eq "^[0-9]+: FLOCK +ADVISORY +WRITE +$pid +$(printf '%02x:%02x' "$major" "$minor"):$inode " /proc/locks
}

# Lumetra keeps its non-volatile memory, fram.bin, in its working folder;
# Parvane's configuration names the description relative to it.
mkdir -p build/run
cd build/run
../host/app/lumetra/src/window/Lumetra &
lumetra=$!
trap 'kill "$lumetra" 2>/dev/null || true' INT TERM

# Parvane comes up only once "Pwr on" is ticked: until then the sensor's
# window, where that is done, is the only one and cannot be covered.
if [ "$parvane" = 1 ]; then
  while ! sensor_serves_pipe "$lumetra"; do
    if ! kill -0 "$lumetra" 2>/dev/null; then
      parvane=0
      break
    fi
    sleep 0.2
  done
fi
if [ "$parvane" = 1 ]; then
  ../host/app/parvane/window/src/Parvane ../../data/parvane/Lumetra.xml || true
fi
# Closing Parvane leaves Lumetra running until its window is closed too.
wait "$lumetra"
