#!/usr/bin/env bash
# scripts/run.sh on a copy of the tree with stand-ins: a build that only
# notes that it ran, and a Lumetra and a Parvane that note when they start.
# The stand-in Lumetra "powers on" the way the firmware does, by holding the
# lock on the pipe it reads; Parvane must start only after that, and never
# with --lumetra-only.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/build/host/app/lumetra/src/window" "$tree/build/host/app/parvane/window/src"
cp "$repo/scripts/run.sh" "$tree/scripts/run.sh"
cat > "$tree/scripts/build.sh" <<'STUB'
#!/usr/bin/env bash
echo build >> "$STUB_LOG"
STUB
cat > "$tree/build/host/app/lumetra/src/window/Lumetra" <<'STUB'
#!/usr/bin/env bash
set -eu
echo "lumetra in ${PWD#"$STUB_TREE"/}" >> "$STUB_LOG"
[ "$STUB_POWER" = yes ] || exit 0
# The user looks at the window a moment before ticking "Pwr on".
sleep 1
dir=$XDG_RUNTIME_DIR/qel-virtpipe
mkdir -p -m 700 "$dir"
[ -p "$dir/virtpipeLumetraB" ] || mkfifo -m 600 "$dir/virtpipeLumetraB"
exec 9<>"$dir/virtpipeLumetraB"
flock -n 9
echo powered >> "$STUB_LOG"
if [ "$STUB_PARVANE" = yes ]; then
  for _ in $(seq 300); do
    grep -q '^parvane' "$STUB_LOG" && break
    sleep 0.1
  done
fi
echo "lumetra closed" >> "$STUB_LOG"
STUB
cat > "$tree/build/host/app/parvane/window/src/Parvane" <<'STUB'
#!/usr/bin/env bash
echo "parvane $*" >> "$STUB_LOG"
STUB
chmod +x "$tree/scripts/"*.sh "$tree/build/host/app/lumetra/src/window/Lumetra" \
  "$tree/build/host/app/parvane/window/src/Parvane"

failures=0
# name | arguments | the sensor is powered | Parvane expected | exit status | log
check() {
  local name=$1 args=$2 power=$3 parvane=$4 status=$5 expected=$6
  local log=$tmp/$name.log xdg=$tmp/$name.xdg got=0
  : > "$log"
  mkdir -m 700 "$xdg"
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$xdg" STUB_LOG="$log" \
    STUB_TREE="$tree" STUB_POWER="$power" STUB_PARVANE="$parvane" \
    timeout 60 "$tree/scripts/run.sh" $args > "$tmp/$name.out" 2>&1 || got=$?
  if [ "$got" != "$status" ] || [ "$(cat "$log")" != "$expected" ]; then
    echo "FAIL $name: status $got (expected $status), log:" >&2
    sed 's/^/  /' "$log" >&2
    sed 's/^/  out: /' "$tmp/$name.out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check parvane-after-power "" yes yes 0 "build
lumetra in build/run
powered
parvane ../../data/parvane/Lumetra.xml
lumetra closed"
check lumetra-only "--lumetra-only" yes no 0 "build
lumetra in build/run
powered
lumetra closed"
check closed-unpowered "" no no 0 "build
lumetra in build/run"
check unknown-option "--parvane-only" yes no 2 ""
check two-options "--lumetra-only --lumetra-only" yes no 2 ""

[ "$failures" = 0 ]
