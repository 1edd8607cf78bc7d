#!/usr/bin/env bash
# Two test peers in a network namespace of their own: A pairs with B, B
# serves a fixture with instance I1 (A a member) and I2 (A not a member);
# A calls B's peer API through its control route, and an unpaired
# certificate calls B directly.
# The peers keep their transient keys in a /tmp of the test's own.
set -u
binary="$1"
. "$(dirname "$0")/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
# Run through an open descriptor: the private /tmp hides a build tree that lies under /tmp.
exec {binary_fd}<"$binary" || { echo "FAIL: cannot open $binary"; exit 1; }
binary=/proc/$$/fd/$binary_fd
mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "SKIP: cannot mount a /tmp of the test's own"; exit 77; }
mkdir -p "${TMPDIR:-/tmp}"
start_work

A=127.0.0.1:18101
B=127.0.0.1:18102
I1=01JF0000000000000000000001
L1=01JF0000000000000000000011
I2=01JF0000000000000000000002
L2=01JF0000000000000000000022

"$binary" --transient --control "$A" >"$work/a.log" 2>&1 &
pids+=($!)
wait_for "peer A" control "$A" GET /self
a_id=$(peer_id "$A")
a_key=$(control "$A" GET /self | jq -r .keyHash)

cat >"$work/fixture.json" <<JSON
{"instances": [
  {"instance": "$I1", "library": "$L1", "name": "Shared", "members": ["$a_id"]},
  {"instance": "$I2", "library": "$L2", "name": "Private", "members": []}
]}
JSON
"$binary" --transient --control "$B" --fixture "$work/fixture.json" >"$work/b.log" 2>&1 &
pids+=($!)
wait_for "peer B" control "$B" GET /self
b_id=$(peer_id "$B")
b_https=127.0.0.1:$(peer_https_port "$B")

pair_peers "$A" "$B" "$b_https"

call() { # transport method args
  control "$A" POST /call "{\"device\": \"$b_id\", \"transport\": \"$1\", \"method\": \"$2\", \"args\": $3}"
}

# Member of I1: head, all ids, full revisions.
head=$(call rest libraries.revisions.getHead "{\"library_instance\": \"$I1\"}")
[ "$(jq -r .ok <<<"$head")" = true ] || fail "getHead on I1: $head"
head_hash=$(jq -c .result.hash <<<"$head")
[ "$(jq 'length' <<<"$head_hash")" = 64 ] || fail "getHead hash is not 64 bytes: $head_hash"

all=$(call rest libraries.revisions.getAll "{\"library_instance\": \"$I1\"}")
[ "$(jq '.result | length' <<<"$all")" = 3 ] || fail "getAll on I1 does not list three revisions: $all"
jq -e --argjson h "$head_hash" '.result | index([$h])' <<<"$all" >/dev/null || fail "getAll lacks the head"

revision=$(call rest libraries.revisions.get "{\"library_instance\": \"$I1\", \"revision\": $head_hash}")
[ "$(jq -r .ok <<<"$revision")" = true ] || fail "get on I1: $revision"
[ "$(jq -c .result.info.hash <<<"$revision")" = "$head_hash" ] || fail "get answered another revision than the head"
[ "$(jq '.result.nodes | length' <<<"$revision")" = 5 ] || fail "get's revision lacks the fixture's nodes: $revision"
[ "$(jq '.result.info.parents | length' <<<"$revision")" = 1 ] || fail "the head has no parent: $revision"
# Every stored revision is served under its own hash.
for hash in $(jq -c '.result[]' <<<"$all"); do
  got=$(call rest libraries.revisions.get "{\"library_instance\": \"$I1\", \"revision\": $hash}")
  [ "$(jq -c .result.info.hash <<<"$got")" = "$hash" ] || fail "get $hash answered $got"
done

name=$(call rest libraries.getName "{\"library_instance\": \"$I1\"}")
[ "$(jq -r .result <<<"$name")" = Shared ] || fail "getName on I1: $name"
id=$(call rest libraries.id "{\"library_instance\": \"$I1\"}")
[ "$(jq -r .result <<<"$id")" = "$L1" ] || fail "id on I1: $id"

# Not a member of I2: refused, while the instance list still answers.
for method in libraries.revisions.getHead libraries.getName libraries.id; do
  refused=$(call rest "$method" "{\"library_instance\": \"$I2\"}")
  [ "$(jq -r .status <<<"$refused")" = 403 ] || fail "$method on I2 not refused: $refused"
  [ "$(jq -r .message <<<"$refused")" = "Not allowed to access this resource." ] || fail "$method on I2: $refused"
done
instances=$(call rest libraries.getInstanceStatus '{}')
[ "$(jq -c '[.result[].id]' <<<"$instances")" = "[\"$I1\"]" ] || fail "getInstanceStatus: $instances"
[ "$(jq -r '.result[0].libraryID' <<<"$instances")" = "$L1" ] || fail "getInstanceStatus library: $instances"

status=$(call rest status '{}')
[ "$(jq -r .result <<<"$status")" = paired ] || fail "status for A: $status"
# The same calls over RPC answer the same.
for case in "libraries.revisions.getHead|{\"library_instance\": \"$I1\"}" \
            "libraries.revisions.getAll|{\"library_instance\": \"$I1\"}" \
            "libraries.revisions.get|{\"library_instance\": \"$I1\", \"revision\": $head_hash}" \
            "libraries.revisions.getHead|{\"library_instance\": \"$I2\"}" \
            "libraries.getName|{\"library_instance\": \"$I2\"}" \
            "libraries.getInstanceStatus|{}" "status|{}" "get|{}"; do
  method=${case%%|*}
  args=${case#*|}
  over_rest=$(call rest "$method" "$args" | jq -cS 'del(.detail)')
  over_rpc=$(call rpc "$method" "$args" | jq -cS 'del(.detail)')
  [ "$over_rest" = "$over_rpc" ] || fail "$method over RPC: $over_rpc, over REST: $over_rest"
done

# A serves no fixture: B, though paired, sees no instance of A.
from_b() { control "$B" POST /call "{\"device\": \"$a_id\", \"method\": \"$1\", \"args\": $2}"; }
none=$(from_b libraries.getInstanceStatus '{}')
[ "$(jq -c .result <<<"$none")" = '[]' ] || fail "getInstanceStatus of a peer without fixture: $none"
unknown=$(from_b libraries.revisions.getHead "{\"library_instance\": \"$I1\"}")
[ "$(jq -r .status <<<"$unknown")" = 403 ] || fail "getHead at a peer without fixture: $unknown"

# A keeps an RPC connection to B open; B calls get on A over that same
# connection, and each lists it with the version the other side answered.
connected=$(control "$A" POST /rpc/connect "{\"device\": \"$b_id\"}")
[ "$(jq -r .version <<<"$connected")" = 1 ] || fail "/rpc/connect: $connected"
incoming_version() { [ "$(control "$B" GET /rpc/peers | jq -r '[.[] | select(.direction == "incoming" and .keyHash == "'"$a_key"'")][0].version')" = 1 ]; }
wait_for "B to get version 1 from A over A's connection" incoming_version
outgoing=$(control "$A" GET /rpc/peers | jq -c '[.[] | select(.direction == "outgoing")][0]')
[ "$(jq -r .version <<<"$outgoing")" = 1 ] && [ "$(jq -r .open <<<"$outgoing")" = true ] || fail "A's RPC peers: $outgoing"

# An unpaired certificate, straight at B.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
  -out "$work/cert.pem" -subj /CN=stranger -days 1 >/dev/null 2>&1 || fail "openssl could not make a certificate"
stranger() { curl -sS -k --max-time 10 --cert "$work/cert.pem" --key "$work/key.pem" "$@"; }
get=$(stranger "https://$b_https/get")
[ "$(jq -r .version <<<"$get")" = 1 ] || fail "/get: $get"
[ "$(jq -c .features <<<"$get")" = '["sync"]' ] || fail "/get features: $get"
[ "$(jq -r .deviceType <<<"$get")" = server ] || fail "/get device type: $get"
unpaired=$(stranger -X POST -H 'Content-Type: application/json' -d '{}' "https://$b_https/status")
[ "$unpaired" = '"unpaired"' ] || fail "/status for a stranger: $unpaired"
code=$(stranger -o "$work/refused" -w '%{http_code}' "https://$b_https/libraries/name?library_instance=$I1")
[ "$code" = 403 ] || fail "library route for a stranger: status $code"
jq -e '.statusMessage' "$work/refused" >/dev/null 2>&1 || fail "library refusal has no statusMessage: $(cat "$work/refused")"
if curl -sS -k --max-time 10 "https://$b_https/get" >/dev/null 2>&1; then
  fail "a connection without a client certificate was served"
fi

# An unpinned call by address, from A (paired) to B.
byaddress=$(control "$A" POST /call "{\"address\": \"$b_https\", \"method\": \"get\"}")
[ "$(jq -r .result.version <<<"$byaddress")" = 1 ] || fail "call by address: $byaddress"

# Calls the control route cannot make.
while IFS='|' read -r body message; do
  answer=$(control "$A" POST /call "$body")
  [ "$(jq -r .ok <<<"$answer")" = false ] && [ "$(jq -r .message <<<"$answer")" = "$message" ] ||
    fail "/call $body: $answer"
done <<CASES
{"method": "get"}|A device or an address is needed
{"device": "$b_id", "method": "libraries.invent"}|Unknown method libraries.invent
{"device": "$b_id", "transport": "carrier pigeon", "method": "get"}|Unknown transport carrier pigeon
CASES

# Transient key folders: one for each running peer, made for this user
# alone; each goes when its peer ends, also when the start fails (the control
# address is taken) or SIGTERM comes while the peer starts.
key_folders() { find /tmp -maxdepth 1 -name 'bramo_transient_*' | sort; }
[ "$(key_folders | wc -l)" = 2 ] || fail "A and B do not hold one key folder each: $(key_folders)"
for folder in $(key_folders); do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "key folder $folder has mode $(stat -c %a "$folder")"
done
before=$(key_folders)
for libraries in "" "$work/c/libraries"; do
  mode=(); [ -n "$libraries" ] && mode=(--libraries "$libraries")
  "$binary" --transient "${mode[@]}" --control "$A" >"$work/taken.log" 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "a peer (${mode[*]}) whose control address is taken exited with status $status"
  [ "$(key_folders)" = "$before" ] || fail "a peer (${mode[*]}) that failed to start left $(key_folders)"
  for delay in 0.05 0.2 0.5; do
    "$binary" --transient "${mode[@]}" --control 127.0.0.1:18103 >"$work/early.log" 2>&1 &
    early=$!
    sleep "$delay"
    kill -TERM "$early"
    wait "$early"
    status=$?
    # 143: the signal came before the peer handled signals, and so before it made anything.
    [ "$status" -eq 0 ] || [ "$status" -eq 143 ] || fail "a peer (${mode[*]}) stopped after $delay s exited with status $status"
    [ "$(key_folders)" = "$before" ] || fail "a peer (${mode[*]}) stopped after $delay s left $(key_folders)"
  done
done
stop_peers "${pids[@]}"
[ -z "$(key_folders)" ] || fail "A and B left their key folders: $(key_folders)"

finish "peer API end to end: all checks passed"
