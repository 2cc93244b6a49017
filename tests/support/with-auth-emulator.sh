#!/usr/bin/env bash
# Runs a command with the Firebase Auth emulator listening on loopback.
#   tests/support/with-auth-emulator.sh <command> [args...]
# The emulator (tools/node_modules, pinned by tools/package-lock.json) serves
# the demo project "demo-orvel" with its web UI off; the command sees
# FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:<port> and its exit status is ours.
# Without the emulator installed the command still runs, without the
# variable, and the account tests skip.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command> [args...]" >&2
  exit 2
fi

root="$(cd "$(dirname "$0")/../.." && pwd)"
firebase="$root/tools/node_modules/.bin/firebase"
if [ ! -x "$firebase" ]; then
  echo "with-auth-emulator: $firebase missing (run scripts/setup); running without the emulator" >&2
  exec "$@"
fi

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

work="$(mktemp -d)"
auth_port="${ORVEL_AUTH_EMULATOR_PORT:-$(free_port)}"
hub_port="$(free_port)"
logging_port="$(free_port)"
cat >"$work/firebase.json" <<JSON
{
  "emulators": {
    "auth": { "host": "127.0.0.1", "port": $auth_port },
    "hub": { "host": "127.0.0.1", "port": $hub_port },
    "logging": { "host": "127.0.0.1", "port": $logging_port },
    "ui": { "enabled": false },
    "singleProjectMode": true
  }
}
JSON

emulator_pid=""
stop_emulator() {
  if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
    kill -TERM "$emulator_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$emulator_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_emulator EXIT
trap 'exit 130' INT TERM

# The CLI keeps its own settings away from the user's, never asks anything
# and never looks for updates.
(
  cd "$work"
  export XDG_CONFIG_HOME="$work/config" NO_UPDATE_NOTIFIER=1 CI=true FIREBASE_CLI_DISABLE_UPDATE_CHECK=true
  exec "$firebase" emulators:start --only auth --project demo-orvel --config "$work/firebase.json"
) >"$work/emulator.log" 2>&1 &
emulator_pid=$!

answers() {
  node -e 'fetch(process.argv[1]).then(r=>process.exit(r.ok?0:1),()=>process.exit(1))' "$1" 2>/dev/null
}

# Ready once the REST surface answers on the port.
ready=""
for _ in $(seq 1 600); do
  if ! kill -0 "$emulator_pid" 2>/dev/null; then break; fi
  if answers "http://127.0.0.1:$auth_port/emulator/v1/projects/demo-orvel/config"; then
    ready=1
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "with-auth-emulator: the emulator did not start; its log:" >&2
  cat "$work/emulator.log" >&2 || true
  exit 1
fi

export FIREBASE_AUTH_EMULATOR_HOST="127.0.0.1:$auth_port"
status=0
"$@" || status=$?
exit "$status"
