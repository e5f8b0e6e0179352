#!/usr/bin/env bash
# Builds everything, starts a Wine bench of its own and shows what the
# bootstrap does when a user starts it: the windows and boxes it shows, its
# exit code, and pictures of them in build/demo/ (splash.png, box-N.png).
# The steps themselves are in scripts/demo.py.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/build.sh

bench=$root/build/win32/demo-wine
stop_bench() { tests/wine/wine-stop.sh "$bench" >/dev/null 2>&1 || true; }
trap stop_bench EXIT
trap 'exit 130' INT TERM
tests/wine/wine-start.sh "$bench" "$root/build/win32/bin/testhelper.exe" >/dev/null

export KES_WINE_DIR=$bench KES_BUILD=$root/build/win32 KES_BIN=$root/build/win32/bin KES_SOURCE=$root
export PYTHONPATH=$root/tests/wine PYTHONDONTWRITEBYTECODE=1
python3 scripts/demo.py "$root/build/demo"
