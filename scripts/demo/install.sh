#!/usr/bin/env bash
# Demo of a whole big-mode run: packages a sample patch of three volume files
# (with the stand-ins for setup and the runtime library), installs a sample
# product in a fresh Wine prefix, runs the patch as a user would, takes a
# picture of the splash window with the progress bar part way, and prints
# each step. Pictures and files go to build/demo-install/.
#   scripts/demo/install.sh [--no-build]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

[ "${1:-}" = "--no-build" ] || scripts/build.sh

tests/wine/with-bench.sh "$root/build/win32/demo-install-wine" \
  python3 scripts/demo/demo_install.py "$root/build/host/bin/patchpack" "$root/build/demo-install"
