#!/usr/bin/env bash
# quillo-web with its peer server, in mount and network namespaces of its own
# (loopback only; /etc and the home folder bound to temporary folders): its
# port is read from the log, then a stranger's self-signed certificate calls
# the peer API with curl.
set -u
binary="$1"
if [ -z "${QUILLO_SYNC_NETNS:-}" ]; then
  if ! unshare -m -n true 2>/dev/null; then
    echo "SKIP: cannot make mount and network namespaces here"
    exit 77
  fi
  exec unshare -m -n env QUILLO_SYNC_NETNS=1 bash "$0" "$@"
fi
ip link set lo up && ip link set lo multicast on || { echo "SKIP: no loopback in the namespace"; exit 77; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/web_server.sh"
web_folders
web_start "$binary" "$work/server.log" 127.0.0.1:18099
pid=$web_pid
port=$web_port
peer="https://127.0.0.1:$port"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=stranger -days 1 >/dev/null 2>&1 || fail "openssl could not make a certificate"
stranger() { curl -sS -k --max-time 10 --cert "$work/cert.pem" --key "$work/key.pem" "$@"; }

get=$(stranger "$peer/get")
expected=$(jq -cn --arg name "$(hostname)" '{"version": 1, "features": ["sync"], "name": $name, "deviceType": "server"}')
[ "$(jq -c . <<<"$get")" = "$expected" ] || fail "/get: $get, expected $expected"

status=$(stranger -X POST -H 'Content-Type: application/json' -d '{}' "$peer/status")
[ "$status" = '"unpaired"' ] || fail "/status for a stranger: $status"

code=$(stranger -o "$work/refused" -w '%{http_code}' "$peer/libraries/name?library_instance=01JF0000000000000000000001")
[ "$code" = 403 ] || fail "library call for a stranger: status $code"
[ "$(jq -c . "$work/refused" 2>/dev/null)" = '{"statusMessage":"Not allowed to access this resource."}' ] ||
  fail "library refusal: $(cat "$work/refused")"

if curl -sS -k --max-time 10 "$peer/get" >/dev/null 2>&1; then
  fail "a connection without a client certificate was served"
fi

kill -TERM "$pid"
wait "$pid"
exit_status=$?
pid=
[ "$exit_status" -eq 0 ] || fail "SIGTERM exit status $exit_status"
auth=$web_auth
[ -f "$auth/cert.pem" ] || fail "no key folder in the user configuration folder"
[ "$(cat "$auth/manual-device-addresses.json" 2>/dev/null)" = "[]" ] || fail "manual addresses not stored at shutdown"

grep -E "\[(error|fatal)\]" "$work/server.log" && fail "errors in the log"
if [ "$failures" -ne 0 ]; then
  cat "$work/server.log"
  exit 1
fi
echo "sync server end to end: all checks passed"
