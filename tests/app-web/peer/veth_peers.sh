#!/usr/bin/env bash
# Two transient test peers with libraries folders in two network namespaces
# joined by a veth pair, each routing by default through it (mount and
# network namespaces made for the test): they discover each other over the
# link and pair, A makes a library from a few generated photos and invites
# B, B accepts and becomes a member: A lists its instance to B, serves B a
# photo's bytes and its HEAD. Both leave no key folder and no lock behind.
set -u
binary="$1"
. "$(dirname "$0")/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
A=127.0.0.1:18131      # control endpoints: A's in this namespace,
B=far:127.0.0.1:18132  # B's in the far one

. "$(dirname "$0")/veth_pair.sh"
far_namespace || { echo "SKIP: no veth pair between namespaces"; exit 77; }

mkdir -p "$work/photos" "$work/a" "$work/b"
for n in 1 2 3; do write_jpeg "$work/photos/IMG_000$n.JPG" "photo number $n"; done

"$binary" --transient --libraries "$work/a/libraries" --control "$A" >"$work/a.log" 2>&1 &
pids+=($!)
# nsenter runs the peer itself, so that its pid is the one signalled.
nsenter -t "$far_pid" -n "$binary" --transient --libraries "$work/b/libraries" --control "${B#far:}" >"$work/b.log" 2>&1 &
pids+=($!)
wait_for "peer A" https_port "$A"
wait_for "peer B" https_port "$B"
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")
a_https=$near_ip:$(peer_https_port "$A")
b_https=$far_ip:$(peer_https_port "$B")
a_keys=$(transient_folder "$a_https") || fail "no key folder of A under /tmp"
b_keys=$(transient_folder "$b_https") || fail "no key folder of B under /tmp"

# Each discovers the other at its address across the link.
seen_at() { control "$1" GET /devices | jq -e --arg id "$2" --arg address "$3" '.[] | select(.id == $id and .address == $address)'; }
wait_for "A discovering B over the link" seen_at "$A" "$b_id" "$b_https"
wait_for "B discovering A over the link" seen_at "$B" "$a_id" "$a_https"

pair_peers "$A" "$B" "$b_https"
wait_for "A listing B as connected" connected "$A" "$b_id"
wait_for "B listing A as connected" connected "$B" "$a_id"

created=$(control "$A" POST /libraries "{\"name\": \"Holiday\", \"photos\": \"$work/photos\"}")
a_instance=$(jq -r .instance <<<"$created")
[ "$(jq -r .files <<<"$created")" = 3 ] || fail "A's new library: $created"

wait_for "A's invitation sent" invitation_sent "$A" "$b_id" "$a_instance" Holiday
wait_for "B's invitation prompt" prompt_is "$B" invitationProvided
control "$B" POST /accept >/dev/null
wait_for "the invitation accepted" invitation_stage_is "$A" accepted
wait_for "B's clone" clone_ended "$B"
clones=$(control "$B" GET /clones)
[ "$(jq -r '.[0].state' <<<"$clones")" = done ] || fail "B's clone: $clones"

# B, now a member, asks A: A's instance is listed, its HEAD is A's HEAD file, a photo's bytes are the photo's.
from_b() { control "$B" POST /call "{\"device\": \"$a_id\", \"method\": \"$1\", \"args\": $2}"; }
instances=$(from_b libraries.getInstanceStatus '{}')
[ "$(jq -c '[.result[].id]' <<<"$instances")" = "[\"$a_instance\"]" ] || fail "A's instances for B: $instances"
head=$(from_b libraries.revisions.getHead "{\"library_instance\": \"$a_instance\"}")
head_file=$(tail -c 128 "$work/a/libraries/Holiday/.revs/HEAD")
[ "$(bytes_hex "$(jq -c .result.hash <<<"$head")")" = "$head_file" ] || fail "A's HEAD for B: $head, HEAD file $head_file"
photo=$(catalog "$A" "$a_instance" | jq -r '.files[] | select(.path | endswith("IMG_0002.JPG")) | .checksum')
in_far curl -sS -k --max-time 30 --cert "$b_keys/cert.pem" --key "$b_keys/key.pem" -o "$work/fetched" -G \
  --data-urlencode "library_instance=$a_instance" --data-urlencode "file_hash=$(hex_bytes "$photo")" \
  "https://$a_https/libraries/file_data" || fail "B's file read from A"
cmp -s "$work/fetched" "$work/photos/IMG_0002.JPG" || fail "B read other bytes than the photo: $(head -c 200 "$work/fetched")"
[ "$(file_checksum "$work/fetched")" = "${photo,,}" ] || fail "the bytes B read do not hash to $photo"
grep "Failed to notify synchronized device" "$work/a.log" && fail "the inviting peer warned about its notice"

stop_peers "${pids[@]:1}" # the first is the far namespace's holder
for folder in "$a_keys" "$b_keys"; do
  [ -n "$folder" ] && [ -e "$folder" ] && fail "a transient key folder left behind: $folder"
done
for lock in "$work"/a/libraries/*/.lock "$work"/b/libraries/*/.lock; do
  [ -e "$lock" ] && fail "library lock left behind: $lock"
done

grep -E "\[(error|fatal)\]" "$work"/*.log && fail "errors in the logs"
finish "peers across a veth pair: all checks passed"
