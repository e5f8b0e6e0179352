#!/usr/bin/env bash
# Benchmark (not a test): the bootstrap's installation run under Wine, from
# its start to the start of setup.exe, against the yardstick bare_extract.exe
# (tests/yardstick/) on the same archives: in loose mode 16, 64 and 256 MiB of
# mixed deflated data and 1,000, 4,000 and 10,000 small files; in big mode 64
# and 256 MiB in one file and in 3 volume files; and 20,000 small files in 200
# directories, each entry in another directory than the one before (the
# yardstick makes each directory once). Each side also runs on setup.exe
# alone right beside each payload round, the order alternating, and each
# round's net time is taken against it. Prints a table: medians, each round's
# gross and net ratios as median ± spread (a row whose spread passes ±0.15 is
# unsteady, not met), growth with the payload. Then the changed-DLL rows: the
# bootstrap against itself on 14 changed real DLLs (64.3 MiB new, fetched
# from npm into a cache, scripts/bench/dll_pairs.py), a patch that carries
# them as deltas against an installed product holding the old ones, and the
# same patch with them whole in a deflated archive, each round's net ratio
# (deltas over whole files; target at most 1.2). Runs on a Wine bench of its own.
#   scripts/bench/install.sh [--quick] [--rounds N] [--bootstrap IMAGE] [--only TEXT] [--times FILE] [--checks]
#                            [--cache DIR]
#     --quick      16 MiB (loose, big in one file and in 3 volumes), 1,000
#                  files, 2,000 files in 20 interleaved directories
#     --rounds N   rounds per payload (default 7, the fewest for a verdict)
#     --bootstrap  time another bootstrap image (an older build's, say)
#     --only TEXT  only the payloads whose label holds TEXT ("big mode", say;
#                  "changed DLLs" for the delta rows alone, which --quick leaves out)
#     --times FILE also every round's times, one JSON line a row
#     --cache DIR  where the fetched DLLs are kept (default ~/.cache/kestrava-bench-delta)
#     --checks     the big-mode rows with the integrity record (every check
#                  on) against the same build and payload without it (sizes
#                  and ZIP CRCs only, as pack --no-integrity), alternating;
#                  prints their ratio (the target: at most 1.05)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

[ -f build/win32/CMakeCache.txt ] || cmake --preset win32 >/dev/null
cmake --build --preset win32 | grep -E 'stripped image|error' || true
# The changed-DLL rows encode their deltas with the host's delta_tool.
[ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null
cmake --build --preset host --target delta_tool | grep -E 'error' || true

tests/wine/with-bench.sh "$root/build/win32/bench-install-wine" python3 scripts/bench/bench_install.py "$@"
