#!/usr/bin/env bash
# quillo-web and test peers with libraries folders, in mount and network
# namespaces of their own (loopback only; /etc and the home folder bound to
# temporary folders), tried as a new user would:
# - a peer with an identity folder (it discovers on quillo-web's UDP port)
#   and quillo-web list each other and pair, quillo-web answering on its page;
# - quillo-web refuses the peer's clone request, accepts the peer's
#   invitation and clones the library;
# - a transient peer (it discovers on a port of its own) pairs by address
#   and leaves no key folder behind;
# - SIGTERM during a long file read ends the read, then quillo-web (status 0,
#   library locks released);
# - quillo-web back with another key on its address is refused by the peer.
set -u
web=$1
peer=$2
. "$(dirname "$0")/peer_control.sh"
# Runs again under unshare -m -n: a network namespace of its own, loopback only.
enter_namespaces QUILLO_SYNC_NETNS "$@"
start_work
P=127.0.0.1:18121     # the peer's control endpoint
T=127.0.0.1:18122     # the transient peer's
page=127.0.0.1:18123  # quillo-web's page

. "$(dirname "$0")/web_server.sh"
web_folders

terminated() { # pid: SIGTERM, then its exit status (killed after a minute)
  kill -TERM "$1"
  for _ in $(seq 1 600); do
    running "$1" || break
    sleep 0.1
  done
  running "$1" && { kill -KILL "$1"; echo "FAIL: still running a minute after SIGTERM"; }
  wait "$1"
}

# Two photos, the second a large one: a JPEG followed by 48 MiB of its own.
mkdir -p "$work/photos" "$work/p"
write_jpeg "$work/photos/IMG_0001.JPG" "photo number 1"
write_jpeg "$work/photos/IMG_0002.JPG" "photo number 2"
head -c $((48 << 20)) /dev/urandom >>"$work/photos/IMG_0002.JPG"
large_size=$(stat -c %s "$work/photos/IMG_0002.JPG")

web_start "$web" "$work/web.log" "$page"
pids+=("$web_pid")
"$peer" --identity "$work/p/identity" --libraries "$work/p/libraries" --control "$P" >"$work/p.log" 2>&1 &
pids+=($!)
p_pid=$!
wait_for "the peer" https_port "$P"
p_name=$(control "$P" GET /self | jq -r .name)

# They list each other: the peer's discovery names a server at quillo-web's port, the page lists the peer.
server_discovered() { control "$P" GET /devices | jq -e --argjson port "$web_port" '.[] | select(.deviceType == "server" and .httpsPort == $port)'; }
wait_for "the peer discovering quillo-web" server_discovered
web_id=$(control "$P" GET /devices | jq -r --argjson port "$web_port" '.[] | select(.httpsPort == $port) | .id')
wait_for "quillo-web's page listing the peer" page_lists_device "$page" "$p_name" available
# A device list is renewed shortly after what changes it, not with it.
lists_web_as() { # peer state
  [ "$(control "$1" GET /sync-devices | jq -r --arg id "$web_id" '.[] | select(.id == $id) | .state')" = "$2" ]
}
wait_for "quillo-web available in the peer's device list" lists_web_as "$P" available

# Pairing by quillo-web's address: the page asks, is answered over "/ws" and shows the code.
pair_with_web() { # peer
  local code
  control "$1" POST /pair "{\"address\": \"127.0.0.1:$web_port\"}" >/dev/null
  wait_for "the page asking to pair" page_shows "$page" "is requesting to be added to the list of known devices"
  page_event "$page" accept-pairing-request || fail "the page's accept event"
  wait_for "the page's pairing code" page_shows "$page" "enter the following code on the device: "
  code=$(page_text "$page" | sed -n 's/.*enter the following code on the device: \([^<]*\)<.*/\1/p')
  wait_for "the peer waiting for the code" pair_is "$1" waitingForCode
  control "$1" POST /code "{\"code\": \"$code\"}" >/dev/null
  wait_for "the peer paired" pair_is "$1" paired
  wait_for "the pairing request leaving the page" page_code_gone
}
page_code_gone() { ! page_shows "$page" "enter the following code"; }
pair_with_web "$P"
wait_for "the peer listing quillo-web as connected" connected "$P" "$web_id"
wait_for "the page listing the peer as connected" page_lists_device "$page" "$p_name" connected
keys="$work/p/identity"

# The peer asks for a clone: the page offers no library, so it is refused.
code=$(as_device "$keys" -o "$work/clone" -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d '{}' \
  "https://127.0.0.1:$web_port/libraries/request_clone")
[ "$code" = 403 ] && [ "$(jq -c . "$work/clone" 2>/dev/null)" = '{"statusMessage":"Cloning denied"}' ] ||
  fail "the clone request: status $code, $(cat "$work/clone")"

# The peer's library, and its invitation accepted on the page: quillo-web clones it.
created=$(control "$P" POST /libraries "{\"name\": \"Holiday\", \"photos\": \"$work/photos\"}")
p_instance=$(jq -r .instance <<<"$created")
[ "$(jq -r .files <<<"$created")" = 2 ] || fail "the peer's new library: $created"
wait_for "the peer's invitation sent" invitation_sent "$P" "$web_id" "$p_instance" Holiday
wait_for "the page showing the invitation" page_shows "$page" "is inviting you to clone the library Holiday"
page_event "$page" accept-pairing-request || fail "the page's accept event"
wait_for "the invitation accepted" invitation_stage_is "$P" accepted
web_instance=$(control "$P" GET /libraries |
  jq -r --arg id "$web_id" '.[0].instances[] | select(.host == $id) | .id')
web_call() { # method args
  control "$P" POST /call "{\"device\": \"$web_id\", \"method\": \"$1\", \"args\": $2}"
}
serves_clone() { [ "$(web_call libraries.getName "{\"library_instance\": \"$web_instance\"}" | jq -r .result)" = Holiday ]; }
wait_for "quillo-web serving its clone" serves_clone
[ -d "$work/libraries/Holiday" ] || fail "no clone in quillo-web's libraries folder: $(ls "$work/libraries")"
instances=$(web_call libraries.getInstanceStatus '{}')
[ "$(jq -c '[.result[].id]' <<<"$instances")" = "[\"$web_instance\"]" ] || fail "quillo-web's instances: $instances"
grep "Failed to notify synchronized device" "$work/p.log" && fail "the inviting peer warned about its notice"

# A transient peer pairs by address (discovery on its own port finds nobody) and leaves no key folder.
"$peer" --transient --libraries "$work/t/libraries" --control "$T" >"$work/t.log" 2>&1 &
pids+=($!)
t_pid=$!
wait_for "the transient peer" https_port "$T"
t_https=127.0.0.1:$(peer_https_port "$T")
t_folder=$(transient_folder "$t_https") || fail "no key folder of the transient peer under /tmp"
pair_with_web "$T"
wait_for "quillo-web paired in the transient peer's device list" lists_web_as "$T" paired
wait_for "the page listing the transient peer as paired" page_lists_device "$page" "$(control "$T" GET /self | jq -r .name)" paired
terminated "$t_pid"
status=$?
[ "$status" -eq 0 ] || fail "the transient peer exited with status $status after SIGTERM"
[ -n "$t_folder" ] && [ -e "$t_folder" ] && fail "the transient peer left its key folder $t_folder"

# SIGTERM while quillo-web sends the large photo to a slow reader: the read ends, then quillo-web.
large=$(catalog "$P" "$p_instance" | jq -r '.files[] | select(.path | endswith("IMG_0002.JPG")) | .checksum')
as_device "$keys" --max-time 120 --limit-rate 256k -o "$work/large.part" -G \
  --data-urlencode "library_instance=$web_instance" --data-urlencode "file_hash=$(hex_bytes "$large")" \
  "https://127.0.0.1:$web_port/libraries/file_data" 2>"$work/curl.err" &
reader=$!
reading() { [ "$(stat -c %s "$work/large.part" 2>/dev/null || echo 0)" -gt 65536 ]; }
wait_for "quillo-web sending the large photo" reading
terminated "$web_pid"
status=$?
[ "$status" -eq 0 ] || fail "quillo-web exited with status $status after SIGTERM"
# What the kernel still holds for the slow reader would take it a while to read.
kill "$reader" 2>/dev/null
wait "$reader"
received=$(stat -c %s "$work/large.part")
[ "$received" -lt "$large_size" ] || fail "the slow reader got all $received bytes before quillo-web ended"
cmp -s -n "$received" "$work/large.part" "$work/photos/IMG_0002.JPG" || fail "the slow reader got other bytes than the photo's"
for lock in "$work"/libraries/*/.lock; do
  [ -e "$lock" ] && fail "library lock left behind: $lock"
done
grep -E "\[(error|fatal)\]" "$work/web.log" && fail "errors in quillo-web's log"

# quillo-web back with another key on the same address: the peer refuses it, pinned to the first.
mkdir -p "$work/first-key"
mv "$web_auth/key.pem" "$web_auth/cert.pem" "$work/first-key/"
web_start "$web" "$work/web-2.log" "$page"
pids+=("$web_pid")
new_port() { control "$P" GET /devices | jq -e --arg id "$web_id" --argjson port "$web_port" '.[] | select(.id == $id and .httpsPort == $port)'; }
wait_for "the peer seeing quillo-web again" new_port
# Its new address does not pass the peer's pin, so the peer keeps it at the
# address that passed last (where nothing listens now): no call reaches it.
refused_new_key() {
  grep "did not pass its key check" "$work/p.log" | grep -q "The peer's certificate does not have the key of the paired device"
}
wait_for "the peer refusing quillo-web's new address" refused_new_key
refused=$(web_call get '{}')
[ "$(jq -r .ok <<<"$refused")" = false ] || fail "a call to quillo-web with another key: $refused"
terminated "$web_pid"
status=$?
[ "$status" -eq 0 ] || fail "quillo-web exited with status $status after its second SIGTERM"

terminated "$p_pid"
status=$?
[ "$status" -eq 0 ] || fail "the peer exited with status $status after SIGTERM"
pids=()
for lock in "$work"/libraries/*/.lock "$work"/p/libraries/*/.lock; do
  [ -e "$lock" ] && fail "library lock left behind: $lock"
done
# quillo-web away or with another key: the peer's status calls to it fail, as they should.
grep -E "\[(error|fatal)\]" "$work/p.log" "$work/t.log" | grep -v "Failed to update paired device" &&
  fail "errors in the peers' logs"

finish "quillo-web with a peer: all checks passed"
