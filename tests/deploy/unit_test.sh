#!/usr/bin/env bash
# The systemd unit in deploy/: systemd-analyze verify finds nothing to say about it (where
# systemd's tools exist), and its ExecStart line, with this build's paths and free ports, starts
# a server that answers /healthz and stops cleanly on SIGTERM.
# Usage: unit_test.sh SOURCE_DIR BUILD_BIN_DIR
set -euo pipefail
source_dir=$1
bin=$2
unit=$source_dir/deploy/treedb.service
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

localized() {
  sed -e "s|/usr/local/bin/|$bin/|g" \
      -e "s|/usr/local/share/treedb/rules.json|$source_dir/content/db/rules.json|" \
      -e "s|/usr/local/share/treedb/seed.json|$source_dir/content/db/seed.json|" \
      -e "s|/usr/local/share/treedb/console|$source_dir/treedb/console|" "$unit"
}

if command -v systemd-analyze >/dev/null 2>&1; then
  localized >"$work/treedb.service"
  # Warnings (unknown keys, bad values) leave the exit status at 0: any output is a failure.
  if ! said=$(systemd-analyze verify --man=no "$work/treedb.service" 2>&1) || [ -n "$said" ]; then
    echo "systemd-analyze verify: $said" >&2
    exit 1
  fi
else
  echo "systemd-analyze not found: the unit's syntax is not checked here"
fi

# The command line as systemd would run it, joined and expanded.
command=$(localized | sed -n '/^ExecStart=/,/[^\\]$/p' | sed -e 's/^ExecStart=//' -e 's/\\$//' | tr '\n' ' ')
mkdir -p "$work/state" "$work/credentials"
head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$work/credentials/operator-token"
command=${command//'${STATE_DIRECTORY}'/$work/state}
command=${command//'${CREDENTIALS_DIRECTORY}'/$work/credentials}
command=${command//--port 8765/--port 0}
command=${command//127.0.0.1:9465/127.0.0.1:0}
# shellcheck disable=SC2086
$command >"$work/out" 2>"$work/err" &
server_pid=$!
for _ in $(seq 100); do
  if grep -q "listening on" "$work/out" 2>/dev/null; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "the unit's ExecStart did not start: $(cat "$work/err")" >&2
    exit 1
  fi
  sleep 0.1
done
url=$(sed -n 's/^treedb-server listening on //p' "$work/out")
if [ -z "$url" ]; then
  echo "the unit's ExecStart did not listen: $(cat "$work/err")" >&2
  exit 1
fi
health=$(curl -s "$url/healthz")
if [ "$health" != '{"status":"ok"}' ]; then
  echo "/healthz answered: $health" >&2
  exit 1
fi
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=
if [ "$status" -ne 0 ]; then
  echo "SIGTERM ended the server with status $status" >&2
  exit 1
fi
if grep -q "$(cat "$work/credentials/operator-token")" "$work/err"; then
  echo "the operator token reached the log" >&2
  exit 1
fi
echo "unit verified; its command line starts, answers and stops on SIGTERM"
