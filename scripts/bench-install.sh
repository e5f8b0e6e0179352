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

tests/wine/with-bench.sh "$root/build/win32/bench-install-wine" \
  python3 scripts/bench_install.py "$root/build/host/bin/patchpack" "$@"
