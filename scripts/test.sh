#!/usr/bin/env bash
# Builds everything, then runs every test: host, host with sanitizers and
# win32 under Wine, and short bounded fuzzing runs. Exits non-zero on any failure; the last line sums up.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh || { echo "0 passed, 1 failed"; exit 1; }

passed=0 failed=0 status=0
for preset in host host-asan host-fuzz win32; do
  echo "=== $preset tests"
  log=$(mktemp)
  ctest --preset "$preset" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || status=1
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    bad=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$((passed + total - bad)); failed=$((failed + bad))
  else
    failed=$((failed + 1)); status=1
  fi
  rm -f "$log"
done
echo "${passed} passed, ${failed} failed"
exit $status
