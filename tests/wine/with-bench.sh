#!/usr/bin/env bash
# Runs COMMAND on a Wine bench of its own in DIR (a fresh prefix, a virtual
# display, a persistent wineserver), with the environment the bench's Python
# module reads, and always stops the bench afterwards.
#   tests/wine/with-bench.sh DIR COMMAND [ARGS...]
# Expects the win32 build in build/win32 of this checkout.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=$1
shift
stop_bench() { "$root/tests/wine/wine-stop.sh" "$bench" >/dev/null 2>&1 || true; }
trap stop_bench EXIT
trap 'exit 130' INT TERM
"$root/tests/wine/wine-start.sh" "$bench" "$root/build/win32/bin/testhelper.exe" >/dev/null

export KES_WINE_DIR=$bench KES_BUILD=$root/build/win32 KES_BIN=$root/build/win32/bin KES_SOURCE=$root
export PYTHONPATH=$root/tests/install:$root/tests/wine${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1
"$@"
