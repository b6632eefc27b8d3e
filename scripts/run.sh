#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumetra, the simulated sensor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
run: the build is done, but Lumetra is a window program and this session has no
run: display (neither DISPLAY nor WAYLAND_DISPLAY is set). Run scripts/run.sh in
run: a terminal of a desktop session; plain sudo and "su -" drop these
run: variables, "sudo -E scripts/run.sh" keeps them.
MSG
  exit 1
fi

# Lumetra keeps its non-volatile memory, fram.bin, in its working folder.
mkdir -p build/run
cd build/run
exec ../host/app/lumetra/src/window/Lumetra
