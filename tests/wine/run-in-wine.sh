#!/usr/bin/env bash
# Runs a Win32 program of the build under the bench's Wine (the tests' emulator).
# The program writes into files that are followed here, never into the
# caller's pipes: a process Wine starts on the program's behalf (a desktop
# started again, say) inherits its output and may outlive it, and a pipe it
# held open would keep ctest waiting for the end of the output until the
# test's time runs out. Standard output and standard error stay apart.
set -euo pipefail
: "${KES_WINE_DIR:?KES_WINE_DIR is not set (run the test through ctest)}"
# shellcheck disable=SC1091
. "$KES_WINE_DIR/env"
out=$(mktemp "${TMPDIR:-/tmp}/kes-wine-out.XXXXXX")
err=$(mktemp "${TMPDIR:-/tmp}/kes-wine-err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err" &
program=$!
tail -q -n +1 -s 0.02 -f --pid="$program" "$out" &
follow_out=$!
tail -q -n +1 -s 0.02 -f --pid="$program" "$err" >&2 &
follow_err=$!
rc=0
wait "$program" || rc=$?
wait "$follow_out" "$follow_err" || true
exit "$rc"
