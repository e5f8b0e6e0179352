#!/usr/bin/env bash
# A longer libFuzzer run of the volume container: a bootstrap file cut into
# volume files, some of them damaged, opened, checked and extracted in a
# scratch folder (stops when anything lands outside it, or when what the
# container accepts does not extract whole).
#   scripts/fuzz-container.sh [SECONDS] [extra libFuzzer options]   (default 600 s)
# FUZZ_JOBS=N sets the number of workers (default: half the cores). The
# scratch folder lies in /dev/shm when there is one: every input writes and
# removes a handful of small files.
# New inputs collect in build/host-fuzz/tests/container/fuzz-corpus; an input
# that shows a fault is written as crash-*/timeout-*/oom-* into
# build/host-fuzz/tests/container/fuzz-artifacts: add it to
# tests/container/corpus/ once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
[ -f build/host-fuzz/CMakeCache.txt ] || cmake --preset host-fuzz >/dev/null
cmake --build --preset host-fuzz --target container_fuzz >/dev/null
dir="$PWD/build/host-fuzz/tests/container"
scratch="$dir/fuzz-scratch"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d /dev/shm/container-fuzz.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$dir/fuzz-corpus" "$scratch" "$dir/fuzz-artifacts"
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
CONTAINER_FUZZ_SCRATCH="$scratch" "$PWD/build/host-fuzz/bin/container_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -close_fd_mask=3 \
  -fork="$jobs" -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/" "$@" \
  "$dir/fuzz-corpus" "$PWD/tests/container/corpus"
