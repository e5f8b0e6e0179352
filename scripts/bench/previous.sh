#!/usr/bin/env bash
# Benchmark (not a test): a patch built with 'previous' (planned reuse and
# deltas against the installed release) against the same patch without it,
# on a release of 300 files of which 30 changed. See
# scripts/bench/bench_previous.py.
#   scripts/bench/previous.sh [--rounds N] [--cache DIR] [--synthetic]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 scripts/bench/bench_previous.py "$@"
