#!/usr/bin/env bash
# Sets the machine up, builds the release preset and starts `server` in the
# console. Its data (configuration, passwords, history, logs) lives in a
# folder of its own outside build/, so that removing the build keeps it:
# $SCADA_DATA_DIR when set, else $XDG_DATA_HOME/Marbelquist/server
# (~/.local/share/Marbelquist/server). Esc or Ctrl-C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target server
export SCADA_DATA_DIR="${SCADA_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/Marbelquist/server}"
mkdir -p "$SCADA_DATA_DIR"
echo "Data folder: $SCADA_DATA_DIR"
exec ./build/release/server/app/server "$@"
