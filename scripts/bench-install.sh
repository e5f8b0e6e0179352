#!/usr/bin/env bash
# Benchmark (not a test): how long the bootstrap takes from its start to the
# launch of setup, for payloads of 16, 64 and 256 MiB and of 10,000 small
# files, under Wine, next to `patchpack zip extract` of the same archives on
# the host. Prints the figures and their ratio. Runs in a Wine bench of its own.
#   scripts/bench-install.sh [--quick]    (--quick: 16 MiB and 1,000 files only)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/build.sh

bench=$root/build/win32/bench-install-wine
stop_bench() { tests/wine/wine-stop.sh "$bench" >/dev/null 2>&1 || true; }
trap stop_bench EXIT
trap 'exit 130' INT TERM
tests/wine/wine-start.sh "$bench" "$root/build/win32/bin/testhelper.exe" >/dev/null

export KES_WINE_DIR=$bench KES_BUILD=$root/build/win32 KES_BIN=$root/build/win32/bin KES_SOURCE=$root
export PYTHONPATH=$root/tests/install:$root/tests/wine PYTHONDONTWRITEBYTECODE=1
python3 scripts/bench_install.py "$root/build/host/bin/patchpack" "$@"
