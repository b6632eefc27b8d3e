#!/usr/bin/env bash
# Runs a command (a window test) on a virtual X server with the openbox
# window manager up, for what only a desktop with a window manager shows:
# where windows land and what covers what. Exits 77, which CTest counts as
# skipped, when xvfb-run or openbox is missing. UNDER_WM_SCREEN gives the
# screen as WIDTHxHEIGHTxDEPTH (1920x1080x24 unless set); UNDER_WM_CONFIG
# names an openbox configuration file (rc.xml) to start it with, as for a
# desktop whose margins or panels keep strips of the screen from windows.
#   scripts/under-window-manager.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

if [ "${1:-}" != "--on-display" ]; then
  for tool in xvfb-run openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "under-window-manager: $tool is not installed, skipped" >&2
      exit 77
    fi
  done
  exec xvfb-run --auto-servernum --server-args="-screen 0 ${UNDER_WM_SCREEN:-1920x1080x24}" "$0" --on-display "$@"
fi
shift

dir=$(mktemp -d)
wm=""
finish() {
  if [ -n "$wm" ]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap finish EXIT

# Openbox runs its start-up command once it manages the screen: the command
# writes a line into a FIFO that this script waits on (opened for reading
# and writing, so the open itself never blocks).
mkfifo "$dir/up"
exec 3<>"$dir/up"
config=()
if [ -n "${UNDER_WM_CONFIG:-}" ]; then
  config=(--config-file "$UNDER_WM_CONFIG")
fi
openbox "${config[@]}" --sm-disable --startup "sh -c 'echo up > \"$dir/up\"'" &
wm=$!
if ! read -r -t 60 -u 3 _; then
  echo "under-window-manager: openbox did not come up" >&2
  exit 1
fi
exec 3<&-

# The virtual desktop has no session bus; without an address libdbus would
# try to start one for Qt's desktop services, and the sanitizer build counts
# what that try keeps as a leak.
DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb "$@"
