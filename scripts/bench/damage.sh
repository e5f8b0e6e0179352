#!/usr/bin/env bash
# The damage campaign (not a test): builds a big-mode patch of 3 volumes with
# patchpack build, damages copies of it one way at a time and runs the real
# bootstrap under Wine on each (on several private Wine benches at once).
# Prints a table per kind of damage: runs, installed right, refused with a
# damaged volume named, refused with another volume or none named, and setup
# started with a file missing or wrong (the goal: 0, and no run in the
# column before it). Exit code 1 when setup started with a file missing or
# wrong in any run.
#   scripts/bench/damage.sh [--seed N] [--quick] [--jobs N] [--only KINDS] [--work DIR] [--list]
#     --seed N     the cases come from this seed (default 1)
#     --quick      a tenth of the runs: 20 random flips, 15 aimed, 6 cuts,
#                  5 stale or swapped volumes, 4 image flips
#     --jobs N     Wine benches at once (default half the cores, at most 6)
#     --only KINDS random, aimed, cut, stale, image (comma-separated)
#     --work DIR   keep the builds there (default: a temporary folder, removed)
#     --list       also list the runs that installed right (the runs that named
#                  no damaged volume or started setup wrong are always listed)
set -euo pipefail
cd "$(dirname "$0")/../.."

for preset in win32 host; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" | grep -E 'error' || true
done

export PYTHONDONTWRITEBYTECODE=1
exec python3 scripts/bench/bench_damage.py "$@"
