#!/usr/bin/env bash
# Runs a Win32 program of the build under the bench's Wine (the tests' emulator).
set -euo pipefail
: "${KES_WINE_DIR:?KES_WINE_DIR is not set (run the test through ctest)}"
# shellcheck disable=SC1091
. "$KES_WINE_DIR/env"
exec wine "$@" </dev/null
