#!/usr/bin/env bash
# Sets the machine up, builds the release preset and starts `server` in the
# console with its default data folder (the folder of the program, or
# $SCADA_DATA_DIR). Esc or Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target server
exec ./build/release/server/app/server "$@"
