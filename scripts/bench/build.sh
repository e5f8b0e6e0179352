#!/usr/bin/env bash
# Benchmark (not a test): patchpack build of a generated 1 GiB release into a
# four-volume big-mode patch, against zip -r -9 and patchpack pack, on all
# cores and on two. See scripts/bench/bench_build.py.
#   scripts/bench/build.sh [--rounds N] [--size MiB] [--work DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 scripts/bench/bench_build.py "$@"
