#!/usr/bin/env bash
# Starts the Wine bench in DIR: a fresh prefix, a virtual display on a free
# number and a persistent wineserver. Writes DIR/env for the tests to source.
set -euo pipefail
dir=$1
"$(dirname "$0")/wine-stop.sh" "$dir" || true
rm -rf "$dir"
mkdir -p "$dir"
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# Xvfb picks a free display itself and writes its number to the pipe.
exec 3> "$dir/display"
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null >"$dir/xvfb.log" 2>&1 &
echo $! > "$dir/xvfb.pid"
exec 3>&-
for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  sleep 0.1
done
[ -s "$dir/display" ] || { echo "Xvfb did not start"; cat "$dir/xvfb.log"; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$dir/display")"

setsid wineserver -p </dev/null >"$dir/wineserver.log" 2>&1 &
wineboot -i </dev/null >"$dir/wineboot.log" 2>&1
cat > "$dir/env" <<EOT
export WINEPREFIX="$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY="$DISPLAY"
EOT
echo "wine bench ready: prefix $WINEPREFIX, display $DISPLAY"
