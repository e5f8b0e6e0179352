#!/usr/bin/env bash
# Stops the Wine bench in DIR: every Wine process of its prefix, the
# wineserver and the virtual display. Safe to run when nothing is running.
dir=$(realpath -m "$1")
if [ -f "$dir/env" ]; then
  # shellcheck disable=SC1091
  . "$dir/env"
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 20 wineserver -w </dev/null >/dev/null 2>&1 || true
fi
for name in keeper xvfb; do
  if [ -f "$dir/$name.pid" ]; then
    kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
    rm -f "$dir/$name.pid"
  fi
done
exit 0
