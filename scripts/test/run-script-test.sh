#!/usr/bin/env bash
# scripts/run.sh on a copy of the tree with stand-ins: a build that only
# notes that it ran, and a Lumetra and a Parvane that note when they start.
# The stand-in Lumetra "powers on" the way the firmware does, by holding the
# lock on the pipe it reads in its own process; Parvane must start only after
# that, never with --lumetra-only, and not for another sensor of the same user
# that holds the lock already.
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
# The firmware thread takes the lock in the program's own process: so does
# the stand-in, as Perl (a part of every Debian system) in its place.
exec perl -e '
  use Fcntl qw(:flock O_RDWR);
  my ($fifo, $log, $parvane) = @ARGV;
  sub note { open(my $l, ">>", $log) or die; print $l "$_[0]\n"; close $l; }
  sysopen(my $f, $fifo, O_RDWR) or die "open $fifo: $!";
  if (!flock($f, LOCK_EX | LOCK_NB)) {
    # In use by another program: the user sees the refusal and closes the window.
    note("power refused");
    exit 0;
  }
  note("powered");
  if ($parvane eq "yes") {
    for (1 .. 300) {
      open(my $l, "<", $log) or die;
      last if grep { /^parvane/ } <$l>;
      select(undef, undef, undef, 0.1);
    }
  }
  note("lumetra closed");
' "$dir/virtpipeLumetraB" "$STUB_LOG" "$STUB_PARVANE"
STUB
cat > "$tree/build/host/app/parvane/window/src/Parvane" <<'STUB'
#!/usr/bin/env bash
echo "parvane $*" >> "$STUB_LOG"
STUB
chmod +x "$tree/scripts/"*.sh "$tree/build/host/app/lumetra/src/window/Lumetra" \
  "$tree/build/host/app/parvane/window/src/Parvane"

# Another sensor of the same user and runtime folder, running before the
# script starts: it holds the lock on the same pipe until the case ends.
other_sensor() {
  local dir=$1/qel-virtpipe
  mkdir -p -m 700 "$dir"
  mkfifo -m 600 "$dir/virtpipeLumetraB"
  perl -e '
    use Fcntl qw(:flock O_RDWR);
    sysopen(my $f, $ARGV[0], O_RDWR) or die "open: $!";
    flock($f, LOCK_EX | LOCK_NB) or die "lock: $!";
    print "held\n";
    STDOUT->flush;
    sleep 120;
  ' "$dir/virtpipeLumetraB" > "$1/other.out" &
  other=$!
  while ! grep -q held "$1/other.out" 2>/dev/null; do
    kill -0 "$other" || return 1
    sleep 0.05
  done
}

failures=0
other=""
# name | arguments | the sensor is powered | Parvane expected | exit status | log
# [| another sensor holds the pipe's lock before the start]
check() {
  local name=$1 args=$2 power=$3 parvane=$4 status=$5 expected=$6 another=${7:-no}
  local log=$tmp/$name.log xdg=$tmp/$name.xdg got=0
  : > "$log"
  mkdir -m 700 "$xdg"
  if [ "$another" = yes ]; then
    other_sensor "$xdg"
  fi
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$xdg" STUB_LOG="$log" \
    STUB_TREE="$tree" STUB_POWER="$power" STUB_PARVANE="$parvane" \
    timeout 60 "$tree/scripts/run.sh" $args > "$tmp/$name.out" 2>&1 || got=$?
  if [ -n "$other" ]; then
    kill "$other" 2>/dev/null || true
    wait "$other" 2>/dev/null || true
    other=""
  fi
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
check other-sensor-holds-the-pipe "" yes no 0 "build
lumetra in build/run
power refused" yes

[ "$failures" = 0 ]
