#!/usr/bin/env bash
# Longer libFuzzer runs of the readers of outside text, one after the other:
# text (ReadLine, IniLookup, LineHasKey), install (patch.inf and kesinfo.inf:
# the manifest's lines and keys, the source path), unloader (its command line
# and list) and startup (the marker fields, the arguments, the lock file's
# path). Each prints its executions and coverage at the end. Corpus,
# artifacts and workers: see scripts/fuzz/target.sh.
#   scripts/fuzz/parsers.sh [SECONDS EACH] [extra libFuzzer options]   (default 300 s)
set -euo pipefail
here=$(dirname "$0")
seconds=${1:-300}
shift || true
for suite in text install unloader startup; do
  "$here/target.sh" "$suite" 4096 "" "" "$seconds" "$@"
done
