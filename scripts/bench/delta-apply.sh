#!/usr/bin/env bash
# Benchmark (not a test): under Wine, the bootstrap's delta applier against
# the bootstrap's own ZIP reader on the same new files: a set of 14 changed
# real DLLs of public npm packages (64.3 MiB new, scripts/bench/dll_pairs.py),
# (a) every delta applied against its old file into a new file on disk, (b)
# the new files unpacked whole from a deflated archive (level 9). The two
# alternate in rounds in one run (tests/bench/delta_apply_bench.cpp); prints
# each round's times and ratio (a over b), then the medians.
#   scripts/bench/delta-apply.sh [--rounds N] [--cache DIR] [--old map|read|window]
#     --rounds N   rounds (default 7)
#     --old        how the applier's reads of the old file are served: a view
#                  of the whole file (map, the default), a ReadFile of exactly
#                  what is asked (read), a window of 256 KiB (window)
#     --cache DIR  where the fetched files are kept (default
#                  ~/.cache/kestrava-bench-delta); the run fails when one
#                  cannot be had
# The installation run of the same set, deltas against whole files, is a
# pair of rows of scripts/bench/install.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
command -v npm >/dev/null || { echo "needs npm (scripts/install-deps.sh installs it)" >&2; exit 2; }

[ -f build/win32/CMakeCache.txt ] || cmake --preset win32 >/dev/null
[ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null
cmake --build --preset win32 --target delta_apply_bench testhelper | grep -E 'error' || true
cmake --build --preset host --target delta_tool | grep -E 'error' || true

tests/wine/with-bench.sh "$root/build/win32/bench-delta-apply-wine" python3 scripts/bench/bench_delta_apply.py "$@"
