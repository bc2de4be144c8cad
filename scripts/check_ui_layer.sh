#!/usr/bin/env bash
# Keeps the windowless toolkit free of the toolkit layer: no file under
# client/ui includes a Qt header or anything of client/qt, declares a Qt class
# or names Qt's namespace, and its CMakeLists links no Qt. client/qt stands
# above client/ui and implements its interfaces, never the other way round.
# Prints each offending line and exits with 1; 0 when the folder is clean.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=client/ui
status=0
report() {
  echo "$1" >&2
  status=1
}

while IFS= read -r line; do
  report "client/ui must not include Qt or client/qt: $line"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z]|qt|client/qt/)' \
           "$folder" --include='*.h' --include='*.cc' || true)

while IFS= read -r line; do
  report "client/ui must not name Qt's types: $line"
done < <(grep -rnE '^[[:space:]]*(class|struct)[[:space:]]+Q[A-Z][A-Za-z]*[[:space:]]*;|\bQt::' \
           "$folder" --include='*.h' --include='*.cc' || true)

while IFS= read -r line; do
  report "client/ui must not link Qt or client_qt: $line"
done < <(grep -nE 'Qt6::|\bclient_qt\b[^_]' "$folder/CMakeLists.txt" || true)

if [[ $status -eq 0 ]]; then echo "client/ui includes no Qt and nothing of client/qt"; fi
exit "$status"
