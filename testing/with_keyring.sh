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
  # The daemon that --unlock starts makes (or opens) the login keyring with
  # that password and then takes the Secret Service's name on the bus. Ask
  # --start only once it has: a --start that finds no daemon starts a second
  # one, whose login keyring is locked, and a secret stored there asks a
  # prompter (which has no display here). 10 s at most for each wait.
  eval "$(printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  bus() {
    dbus-send --session --print-reply=literal --dest="$1" "$2" "$3" "${@:4}" 2>/dev/null
  }
  for _ in $(seq 100); do
    [[ "$(bus org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
            string:org.freedesktop.secrets)" == *true* ]] && break
    sleep 0.1
  done
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
  for _ in $(seq 100); do
    [[ "$(bus org.freedesktop.secrets /org/freedesktop/secrets \
            org.freedesktop.Secret.Service.ReadAlias string:default)" == */collection/login* ]] &&
      break
    sleep 0.1
  done
fi

"$@"
