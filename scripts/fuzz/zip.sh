#!/usr/bin/env bash
# A longer libFuzzer run of the ZIP reader (lists and extracts arbitrary
# bytes in a scratch folder, and reads them through spans across volume
# ends; stops when anything lands outside it, or a span reads otherwise), seeded
# with the reader's fixtures as well. Corpus, artifacts and workers: see
# scripts/fuzz/target.sh.
#   scripts/fuzz/zip.sh [SECONDS] [extra libFuzzer options]   (default 600 s)
exec "$(dirname "$0")/target.sh" zip 262144 zip_fixtures fixtures/fuzz-seeds "$@"
