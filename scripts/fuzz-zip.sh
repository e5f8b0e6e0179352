#!/usr/bin/env bash
# A longer libFuzzer run of the ZIP reader (lists and extracts arbitrary
# bytes in a scratch folder; stops when anything lands outside it).
#   scripts/fuzz-zip.sh [SECONDS] [extra libFuzzer options]   (default 600 s)
# New inputs collect in build/host-fuzz/tests/zip/fuzz-corpus; an input that
# shows a fault is written as crash-*/timeout-*/oom-* into
# build/host-fuzz/tests/zip/fuzz-artifacts: add it to tests/zip/corpus/ once
# the fault is fixed. The extraction folders lie in memory (/dev/shm) where
# there is one: each input creates and removes a few files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
[ -f build/host-fuzz/CMakeCache.txt ] || cmake --preset host-fuzz >/dev/null
cmake --build --preset host-fuzz --target zip_fuzz zip_fixtures >/dev/null
dir="$PWD/build/host-fuzz/tests/zip"
scratch="$dir/fuzz-scratch"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/kes-zip-fuzz.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$dir/fuzz-corpus" "$scratch" "$dir/fuzz-artifacts"
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
ZIP_FUZZ_SCRATCH="$scratch" "$PWD/build/host-fuzz/bin/zip_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -close_fd_mask=3 \
  -fork="$jobs" -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/" "$@" \
  "$dir/fuzz-corpus" "$PWD/tests/zip/corpus" "$dir/fixtures/fuzz-seeds"
