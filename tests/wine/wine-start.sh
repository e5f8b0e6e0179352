#!/usr/bin/env bash
# Starts the Wine bench in DIR: a fresh prefix, a virtual display on a free
# number and a persistent wineserver. Writes DIR/env for the tests to source.
# With HELPER (testhelper.exe) given, it also keeps the prefix's desktop alive
# for the bench's lifetime: Wine ends an unused desktop after a few seconds and
# takes about ten to start it again for the next program.
#   wine-start.sh DIR [HELPER]
# Every process started here has its output in a log file of DIR, so that
# nothing keeps the caller's pipes open.
set -euo pipefail
dir=$(realpath -m "$1")
helper=${2:-}
"$(dirname "$0")/wine-stop.sh" "$dir" || true
rm -rf "$dir"
mkdir -p "$dir/prefix"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fail() {
  echo "$1"
  for log in "$dir"/*.log; do
    [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
  done
  "$(dirname "$0")/wine-stop.sh" "$dir" || true
  exit 1
}

# Xvfb picks a free display itself and writes its number to the pipe.
exec 3> "$dir/display"
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null >"$dir/xvfb.log" 2>&1 &
echo $! > "$dir/xvfb.pid"
exec 3>&-
for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  sleep 0.1
done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(tr -d '\n' < "$dir/display")"

timeout 170 wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || fail "wineboot failed"
# Without a window manager on the display, Wine waits up to two seconds for
# one whenever a managed window is hidden; unmanaged windows do not wait and
# keep the positions their programs give them.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
  </dev/null >"$dir/reg.log" 2>&1 || fail "the prefix's display settings could not be written"
# A running server keeps the registry in memory and writes it out only now
# and then. Tests copy the prefix for private benches, so the registry files
# must be on disk from the start: the first server ends (and saves them)
# before the persistent one starts.
timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || fail "the first wineserver did not end"
for reg in system.reg user.reg userdef.reg; do
  [ -s "$WINEPREFIX/$reg" ] || fail "the prefix has no $reg"
done
# The server forks into the background once it listens; -p keeps it (and the
# prefix's services) alive between the tests' programs until wine-stop.sh.
setsid wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 || fail "wineserver did not start"
# The prefix's services (and its desktop) start now, once, rather than in the
# first tests, which start together.
timeout 120 wineboot </dev/null >>"$dir/wineboot.log" 2>&1 || fail "the prefix's services did not start"
if [ -n "$helper" ] && [ -f "$helper" ]; then
  setsid wine "$helper" --keep-desktop </dev/null >"$dir/keeper.log" 2>&1 &
  echo $! > "$dir/keeper.pid"
fi
cat > "$dir/env" <<EOT
export WINEPREFIX="$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY="$DISPLAY"
EOT
echo "wine bench ready: prefix $WINEPREFIX, display $DISPLAY"
