#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumetra, the simulated sensor,
# and Parvane connected to it over the pipe pair.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
run: the build is done, but Lumetra and Parvane are window programs and this
run: session has no display (neither DISPLAY nor WAYLAND_DISPLAY is set). Run
run: scripts/run.sh in a terminal of a desktop session; plain sudo and "su -"
run: drop these variables, "sudo -E scripts/run.sh" keeps them.
MSG
  exit 1
fi

# Lumetra keeps its non-volatile memory, fram.bin, in its working folder;
# Parvane's configuration names the description relative to it.
mkdir -p build/run
cd build/run
../host/app/lumetra/src/window/Lumetra &
lumetra=$!
trap 'kill "$lumetra" 2>/dev/null || true' INT TERM
../host/app/parvane/window/src/Parvane ../../data/parvane/Lumetra.xml || true
# Closing Parvane leaves Lumetra running until its window is closed too.
wait "$lumetra"
