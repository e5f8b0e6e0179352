#!/usr/bin/env bash
# A longer libFuzzer run of patchpack's readers of built files: small
# big-mode files made by pack, cut into volumes and damaged, each run through
# verify, inspect, check and extract (stops when one crashes, ends with
# another code than 0 or 1, leaves a scratch directory or writes anything
# but plain files into extract's folder). Corpus, artifacts and workers: see
# scripts/fuzz/target.sh.
#   scripts/fuzz/packaging.sh [SECONDS] [extra libFuzzer options]   (default 600 s)
exec "$(dirname "$0")/target.sh" packaging 8192 packaging_fuzz_seeds fuzz-seeds "$@"
