#!/bin/sh
# Runs a command inside a private session bus with a fresh, unlocked GNOME keyring whose files
# live under $1 (a scratch folder), so tests never touch the user's own keyring.
#   private_keyring.sh <scratch folder> <command> [args...]
set -eu
scratch=$1
shift
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf "%s" kx-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
