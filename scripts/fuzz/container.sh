#!/usr/bin/env bash
# A longer libFuzzer run of the volume container: a bootstrap file cut into
# volume files, some of them damaged, opened, checked and extracted in a
# scratch folder (stops when anything lands outside it, or when what the
# container accepts does not extract whole). Corpus, artifacts and workers:
# see scripts/fuzz/target.sh.
#   scripts/fuzz/container.sh [SECONDS] [extra libFuzzer options]   (default 600 s)
exec "$(dirname "$0")/target.sh" container 4096 "" "" "$@"
