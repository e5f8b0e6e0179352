#!/usr/bin/env bash
# Runs a Win32 program of the build under the bench's Wine (the tests' emulator).
# The program writes into a file that is followed here, never into the
# caller's pipes: a process Wine starts on the program's behalf (a desktop
# started again, say) inherits its output and may outlive it, and a pipe it
# held open would keep ctest waiting for the end of the output until the
# test's time runs out.
set -euo pipefail
: "${KES_WINE_DIR:?KES_WINE_DIR is not set (run the test through ctest)}"
# shellcheck disable=SC1091
. "$KES_WINE_DIR/env"
out=$(mktemp "${TMPDIR:-/tmp}/kes-wine-out.XXXXXX")
trap 'rm -f "$out"' EXIT
wine "$@" </dev/null >"$out" 2>&1 &
program=$!
tail -n +1 -f --pid="$program" "$out" &
follower=$!
rc=0
wait "$program" || rc=$?
wait "$follower" || true
exit "$rc"
