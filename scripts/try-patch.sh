#!/usr/bin/env bash
# Tries a built patch under Wine: a private prefix and display of its own, a
# Kestrava 6.0 installed from INSTALLED_TREE, the patch run with its setup
# stopped before it runs, and a report of what setup received, against the
# release folders when given. Removes everything it made, Ctrl+C included.
#   scripts/try-patch.sh PATCH INSTALLED_TREE [--release DIR]... [--codepage N]
#                        [--tmp 'C:\DIR'] [--version-key KEY] [--args TEXT]
# Run with --help for every option. Expects the host and win32 builds of this
# checkout (scripts/build.sh).
set -euo pipefail
exec python3 "$(dirname "$0")/try_patch.py" "$@"
