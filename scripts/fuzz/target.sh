#!/usr/bin/env bash
# What the longer libFuzzer runs (scripts/fuzz/zip.sh, scripts/fuzz/container.sh)
# share: builds SUITE_fuzz with the host-fuzz preset, puts its scratch folder
# in /dev/shm when there is one (every input writes and removes a few small
# files), and runs it on half the cores (FUZZ_JOBS=N sets the workers).
# Workers run in libFuzzer's fork mode; FUZZ_MODE=jobs runs them as whole
# fuzzers of their own that share the corpus (for a slow target: a fork-mode
# job spends much of its short life reading its share of the corpus), and
# the figures are then the workers' sums.
#   scripts/fuzz/target.sh SUITE MAX_LEN "EXTRA_TARGETS" "EXTRA_SEED_DIRS" [SECONDS] [libFuzzer options]
# New inputs collect in build/host-fuzz/tests/SUITE/fuzz-corpus; an input that
# shows a fault is written as crash-*/timeout-*/oom-* into
# build/host-fuzz/tests/SUITE/fuzz-artifacts: add it to tests/SUITE/corpus/
# once the fault is fixed. The last line gives the run's figures: executions,
# seconds, coverage (edges and features) and the faults found.
set -euo pipefail
cd "$(dirname "$0")/../.."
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
seeds=("$dir/fuzz-corpus")
[ -d "$PWD/tests/$suite/corpus" ] && seeds+=("$PWD/tests/$suite/corpus")
for s in $extra_seeds; do seeds+=("$dir/$s"); done
log="$dir/fuzz-last-run.log"
status=0
options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -close_fd_mask=3
         -print_final_stats=1 -artifact_prefix="$dir/fuzz-artifacts/")
if [ "${FUZZ_MODE:-fork}" = jobs ]; then
  # Each worker writes its own fuzz-N.log in the current directory.
  logs="$dir/fuzz-logs" fuzzer="$PWD/build/host-fuzz/bin/${suite}_fuzz"
  rm -rf "$logs"
  mkdir -p "$logs"
  (cd "$logs" && env "${suite^^}_FUZZ_SCRATCH=$scratch" "$fuzzer" "${options[@]}" \
     -jobs="$jobs" -workers="$jobs" "$@" "${seeds[@]}") >/dev/null 2>&1 || status=$?
  cat "$logs"/fuzz-*.log >"$log"
  awk -v suite="$suite" -v workers="$jobs" '
    /^#[0-9]+\tDONE / { c = $4; f = $6; if (c + 0 > cov) cov = c; if (f + 0 > ft) ft = f }
    /^stat::number_of_executed_units:/ { n += $2 }
    /^Done [0-9]+ runs in [0-9]+ second/ { if ($5 + 0 > longest) longest = $5 }
    /^SUMMARY: / { faults++ }
    END { printf "%s_fuzz: %d executions in %s s on %d workers, coverage %s edges, %s features (the largest of a worker), faults %d\n",
                 suite, n, longest, workers, cov, ft, faults }' "$log"
  exit "$status"
fi
env "${suite^^}_FUZZ_SCRATCH=$scratch" "$PWD/build/host-fuzz/bin/${suite}_fuzz" "${options[@]}" \
  -fork="$jobs" "$@" "${seeds[@]}" 2>&1 | tee "$log" || status=$?
# The figures of the run: the last status line of the fork mode
# ("#N: cov: C ft: F ... crash: a/b/c time: Ts") or of a single worker
# ("#N DONE cov: C ft: F ...").
awk -v suite="$suite" '
  /^#[0-9]+: cov: / { n = substr($1, 2); sub(":", "", n); cov = $3; ft = $5; t = $0; sub(/.*time: /, "", t); sub(/s.*/, "", t);
                      faults = $0; sub(/.*oom\/timeout\/crash: /, "", faults); sub(/ .*/, "", faults) }
  /^#[0-9]+\tDONE / { n = substr($1, 2); cov = $4; ft = $6 }
  /^stat::number_of_executed_units:/ { n = $2 }
  /^INFO: exiting: [0-9]+ time: / { t = $5; sub("s", "", t) }
  END { printf "%s_fuzz: %s executions in %s s, coverage %s edges, %s features, oom/timeout/crash %s\n",
               suite, n, t, cov, ft, faults == "" ? "0/0/0" : faults }' "$log"
exit "$status"
