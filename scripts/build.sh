#!/usr/bin/env bash
# Installs what is missing, then configures and builds every build:
# win32 (bootstrap, unloader, Win32 tests), host (Release), host-asan and
# host-fuzz (the libFuzzer targets, clang).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in win32 host host-asan host-fuzz; do
  if [ ! -f "build/$preset/CMakeCache.txt" ]; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -- -k 0 | grep -E 'stripped image|error|Error|warning: ' || true
  cmake --build --preset "$preset" >/dev/null
done
