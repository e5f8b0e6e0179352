#!/usr/bin/env bash
# Demo of a whole big-mode run: packages a sample patch of three volume files
# (with the stand-ins for setup and the runtime library), installs a sample
# product in a fresh Wine prefix, runs the patch as a user would, takes a
# picture of the splash window with the progress bar part way, and prints
# each step. Pictures and files go to build/demo-install/.
#   scripts/demo-install.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

[ "${1:-}" = "--no-build" ] || scripts/build.sh

bench=$root/build/win32/demo-install-wine
stop_bench() { tests/wine/wine-stop.sh "$bench" >/dev/null 2>&1 || true; }
trap stop_bench EXIT
trap 'exit 130' INT TERM
tests/wine/wine-start.sh "$bench" "$root/build/win32/bin/testhelper.exe" >/dev/null

export KES_WINE_DIR=$bench KES_BUILD=$root/build/win32 KES_BIN=$root/build/win32/bin KES_SOURCE=$root
export PYTHONPATH=$root/tests/install:$root/tests/wine PYTHONDONTWRITEBYTECODE=1
python3 scripts/demo_install.py "$root/build/host/bin/patchpack" "$root/build/demo-install"
