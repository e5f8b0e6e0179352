#!/usr/bin/env bash
# Stops the Wine bench in DIR (wineserver and virtual display).
dir=$1
if [ -f "$dir/env" ]; then
  # shellcheck disable=SC1091
  . "$dir/env"
  wineserver -k </dev/null >/dev/null 2>&1 || true
fi
if [ -f "$dir/xvfb.pid" ]; then
  kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
  rm -f "$dir/xvfb.pid"
fi
exit 0
