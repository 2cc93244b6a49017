#!/usr/bin/env bash
# Runs a command on a private D-Bus session with a throwaway, unlocked
# gnome-keyring (Secret Service only), so tests and benchmarks reach a real
# keyring daemon headless without touching the user's own keyring.
#   tests/support/with-keyring.sh ctest -L store
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

if [ "${_ORVEL_IN_KEYRING_SESSION:-}" != 1 ]; then
  for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "with-keyring: $tool not found (scripts/setup installs it)" >&2
      exit 127
    fi
  done
  export _ORVEL_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
unset _ORVEL_IN_KEYRING_SESSION

work="$(mktemp -d "${TMPDIR:-/tmp}/orvel-keyring.XXXXXX")"
daemon_pid=""
cleanup() {
  if [ -n "$daemon_pid" ]; then
    kill "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The keyring files and the daemon's control socket live in the throwaway dir.
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$work" "$XDG_RUNTIME_DIR"

# An empty password creates no login collection, and without one every write
# asks for a prompt, which fails headless. A random password for this one
# session creates "login", unlocked, and makes it the default collection.
# The daemon runs in the foreground as our own child, so we end and reap it.
password="$(head -c 24 /dev/urandom | base64)"
# Its chatter (item re-registration warnings) goes to a log beside the keyring.
printf '%s' "$password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/daemon.log" 2>&1 &
daemon_pid=$!
# Tests that lock the collection unlock it again with this throwaway
# session's password, kept only inside the private folder.
(umask 077 && printf '%s' "$password" >"$work/password")
export ORVEL_TEST_KEYRING_PASSWORD_FILE="$work/password"
unset password

bus_call() {
  dbus-send --session --print-reply=literal "$@" 2>/dev/null || true
}
# The daemon takes its name on the bus before it has made and unlocked the
# login collection, so wait for the default alias itself (10 s in all).
default=""
for _ in $(seq 100); do
  owned="$(bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets)"
  case "$owned" in
  *true*)
    default="$(bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default | tr -d '[:space:]')"
    if [ -n "$default" ] && [ "$default" != "/" ]; then break; fi
    ;;
  esac
  if ! kill -0 "$daemon_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$default" ] || [ "$default" = "/" ]; then
  echo "with-keyring: the keyring daemon did not come up with an unlocked default collection" >&2
  exit 1
fi

set +e
"$@"
rc=$?
set -e
exit "$rc"
