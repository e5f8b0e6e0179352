#!/usr/bin/env bash
# What the longer libFuzzer runs (scripts/fuzz-zip.sh, scripts/fuzz-container.sh)
# share: builds SUITE_fuzz with the host-fuzz preset, puts its scratch folder
# in /dev/shm when there is one (every input writes and removes a few small
# files), and runs it on half the cores (FUZZ_JOBS=N sets the workers).
#   scripts/fuzz-target.sh SUITE MAX_LEN "EXTRA_TARGETS" "EXTRA_SEED_DIRS" [SECONDS] [libFuzzer options]
# New inputs collect in build/host-fuzz/tests/SUITE/fuzz-corpus; an input that
# shows a fault is written as crash-*/timeout-*/oom-* into
# build/host-fuzz/tests/SUITE/fuzz-artifacts: add it to tests/SUITE/corpus/
# once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=$1 max_len=$2 extra_targets=$3 extra_seeds=$4
shift 4
seconds=${1:-600}
shift || true
[ -f build/host-fuzz/CMakeCache.txt ] || cmake --preset host-fuzz >/dev/null
# shellcheck disable=SC2086  # the extra targets are a list
cmake --build --preset host-fuzz --target "${suite}_fuzz" $extra_targets >/dev/null
dir="$PWD/build/host-fuzz/tests/$suite"
scratch="$dir/fuzz-scratch"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=$(mktemp -d "/dev/shm/kes-$suite-fuzz.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$dir/fuzz-corpus" "$scratch" "$dir/fuzz-artifacts"
jobs=${FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
seeds=("$dir/fuzz-corpus" "$PWD/tests/$suite/corpus")
for s in $extra_seeds; do seeds+=("$dir/$s"); done
env "${suite^^}_FUZZ_SCRATCH=$scratch" "$PWD/build/host-fuzz/bin/${suite}_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -close_fd_mask=3 \
  -fork="$jobs" -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/" "$@" "${seeds[@]}"
