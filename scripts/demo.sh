#!/usr/bin/env bash
# The main job, start to end, on a fresh Debian 12 machine:
#  1. installs what is missing and builds everything;
#  2. a whole patch run: packages a sample patch in big mode with three volume
#     files, installs a sample product in a fresh Wine prefix, runs the patch
#     on a virtual display, keeps a picture of the splash window with its
#     progress bar part way, and prints each step (build/demo-install/);
#  3. extract-only: packages a sample big-mode patch and runs it with
#     "-extract DIR", comparing every byte (build/demo-extract/).
# Ends with one line: success or failure.
set -uo pipefail
cd "$(dirname "$0")/.."

if ! scripts/build.sh; then
  echo "DEMO FAILED: the build failed"
  exit 1
fi

status=0
step() {
  echo
  echo "=== $1"
  shift
  if ! "$@"; then
    echo "--- this step FAILED"
    status=1
  fi
}

step "A whole patch run (big mode, three volumes)" scripts/demo/install.sh --no-build
step "Extract-only mode" scripts/demo/extract.sh

echo
if [ $status -eq 0 ]; then
  echo "DEMO SUCCEEDED: pictures and files are in build/demo-install/ and build/demo-extract/"
else
  echo "DEMO FAILED: see the step marked FAILED above"
fi
exit $status
