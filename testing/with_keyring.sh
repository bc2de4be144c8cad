#!/usr/bin/env bash
# Runs a test inside a D-Bus session of its own in which gnome-keyring serves
# the Secret Service: a private HOME, its login keyring made and unlocked
# with a throw-away password. Without dbus-run-session or gnome-keyring the
# test runs as it is, and its cases that need the Secret Service skip.
#
#   testing/with_keyring.sh PROGRAM [ARGS...]
set -u

if [[ -z "${SCADA_KEYRING_SESSION:-}" ]] && command -v dbus-run-session >/dev/null &&
   command -v gnome-keyring-daemon >/dev/null; then
  export SCADA_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

if [[ -n "${SCADA_KEYRING_SESSION:-}" ]]; then
  home=$(mktemp -d "${TMPDIR:-/tmp}/keyring-home-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  # The keyring lives under HOME; XDG_DATA_HOME is left to the test.
  export HOME="$home"
  unset XDG_DATA_HOME
  eval "$(printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
fi

"$@"
