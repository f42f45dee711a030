#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and starts the desktop program (development run:
# data in fennix-data/ of this checkout). Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tolvane tolvane-normalize >&2
exec ./build/tolvane "$@"
