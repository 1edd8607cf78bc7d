# Shared by the test-peer scripts: their namespaces and work folder, calls
# to a peer's control endpoint, waiting for a condition, photos written,
# peers paired, libraries made and cloned. "work" is the folder of the logs.
# Source veth_pair.sh as well when a peer lives in the far namespace.
# A peer is named by its control address; "far:ADDRESS" is one whose control
# endpoint lies in the far namespace of veth_pair.sh.

. "$(dirname "${BASH_SOURCE[0]}")/test_namespace.sh"

# Runs the script again inside mount and network namespaces of its own,
# unless the guard variable says it runs there already, and brings up
# loopback with multicast. Exits with 77 (skipped) when that cannot be done.
enter_namespaces() { # guard-variable script-arguments...
  local guard=$1
  shift
  if [ -z "${!guard:-}" ]; then
    unshare -m -n true 2>/dev/null || { echo "SKIP: cannot make mount and network namespaces here"; exit 77; }
    exec unshare -m -n env "$guard=1" bash "$0" "$@"
  fi
  in_test_network_namespace || { echo "FAIL: $guard is set, but this is not a network namespace of the test's own"; exit 1; }
  ip link set lo up && ip link set lo multicast on || { echo "SKIP: no loopback in the namespace"; exit 77; }
}

# "work", a fresh folder, is removed at exit and every process in "pids"
# ended; "fail" counts a failed check and "finish" ends the script.
start_work() {
  work=$(mktemp -d) || { echo "FAIL: no work folder"; exit 1; }
  pids=()
  failures=0
  trap cleanup EXIT
}
running() { [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null || echo Z)" != Z ]; } # pid: not ended (nor a zombie)
# SIGTERM first, so that a peer still removes its transient key folder when a
# check failed; SIGKILL for what still runs 10 seconds later.
cleanup() {
  local pid left
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 1 100); do
    left=0
    for pid in "${pids[@]}"; do running "$pid" && left=1; done
    [ "$left" -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() { # message: printed when every check passed; else the logs are shown and the script fails
  if [ "$failures" -ne 0 ]; then
    show_logs
    exit 1
  fi
  echo "$1"
}

show_logs() { for log in "$work"/*.log; do echo "== $log"; cat "$log"; done; }

# SIGTERM to each peer, which must exit with status 0.
stop_peers() { # pid...
  local pid status
  for pid in "$@"; do
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "peer $pid exited with status $status after SIGTERM"
  done
}

control() { # peer method path [body]
  local address=$1 run=()
  if [[ $address == far:* ]]; then address=${address#far:}; run=(in_far); fi
  if [ $# -ge 4 ]; then
    "${run[@]}" curl -sS --max-time 60 -X "$2" -H 'Content-Type: application/json' -d "$4" "http://$address$3"
  else
    "${run[@]}" curl -sS --max-time 60 -X "$2" "http://$address$3"
  fi
}

wait_for() { # description command...: retries for up to 30 seconds (wait_seconds=N for longer)
  local what=$1; shift
  for _ in $(seq 1 $((${wait_seconds:-30} * 5))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "FAIL: timed out waiting for $what"
  show_logs
  exit 1
}

# A grey 8x8 baseline JPEG whose comment makes its bytes its own; the
# comment segments of a filler file, if given, make it large.
write_jpeg() { # file text [filler]
  {
    printf '\xff\xd8'
    printf '\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00'
    local length=$((${#2} + 2))
    printf "\\xff\\xfe\\x$(printf %02x $((length >> 8)))\\x$(printf %02x $((length & 255)))%s" "$2"
    if [ -n "${3:-}" ]; then cat "$3"; fi
    printf '\xff\xdb\x00\x43\x00'
    for _ in $(seq 1 64); do printf '\x01'; done
    printf '\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00'
    # One code each: DC category 0, AC end of block.
    printf '\xff\xc4\x00\x14\x00\x01'
    for _ in $(seq 1 15); do printf '\x00'; done
    printf '\x00'
    printf '\xff\xc4\x00\x14\x10\x01'
    for _ in $(seq 1 15); do printf '\x00'; done
    printf '\x00'
    printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
    printf '\x3f'
    printf '\xff\xd9'
  } >"$1"
}

# Small grey JPEGs as write_jpeg makes them, named PREFIX0001.JPG and on.
write_photos() { # folder count [prefix]
  local folder=$1 prefix=${3:-IMG_} n
  mkdir -p "$folder"
  for n in $(seq 1 "$2"); do
    write_jpeg "$folder/$prefix$(printf %04d "$n").JPG" "photo $prefix$n of $folder"
  done
}

# The SHA-512/224 of a file, as catalogs write checksums.
file_checksum() { openssl dgst -sha512-224 -r "$1" | cut -d' ' -f1; }

peer_id() { control "$1" GET /self | jq -r .id; }               # peer
peer_https_port() { control "$1" GET /self | jq -r .httpsPort; } # peer
https_port() { [ "$(control "$1" GET /self | jq -r .httpsPort)" -gt 0 ]; } # peer: true once it listens
prompt_is() { [ "$(control "$1" GET /prompt | jq -r .state)" = "$2" ]; }  # peer state
pair_is() { [ "$(control "$1" GET /pair | jq -r .state)" = "$2" ]; }      # peer state
paired_with() { control "$1" GET /paired | jq -e --arg id "$2" 'map(.id) | index($id)'; } # peer device
connected() { # peer device: the peer server lists the device as discovered and paired
  control "$1" GET /sync-devices | jq -e --arg id "$2" '.[] | select(.id == $id and .state == "connected")'
}
discovered() { control "$1" GET /devices | jq -e --arg id "$2" '.[] | select(.id == $id)'; } # peer device

# The first peer asks the second (at its HTTPS address) to pair, the second
# accepts and shows the code, the first types it; both then list each other.
pair_peers() { # initiator responder responder-https-address
  local code
  control "$1" POST /pair "{\"address\": \"$3\"}" >/dev/null
  wait_for "the pairing prompt" prompt_is "$2" pairingRequested
  control "$2" POST /accept >/dev/null
  wait_for "the pairing code" prompt_is "$2" pairingCodeProvided
  wait_for "the initiator waiting for the code" pair_is "$1" waitingForCode
  code=$(control "$2" GET /prompt | jq -r .code)
  control "$1" POST /code "{\"code\": \"$code\"}" >/dev/null
  wait_for "the initiator paired" pair_is "$1" paired
  wait_for "the responder paired" paired_with "$2" "$(control "$1" GET /self | jq -r .id)"
}

# Two started peers, once both listen, paired; then each lists the other
# as connected. The second's HTTPS address is its port at the given host.
connect_peers() { # initiator responder responder-host
  wait_for "the initiator listening" https_port "$1"
  wait_for "the responder listening" https_port "$2"
  pair_peers "$1" "$2" "$3:$(peer_https_port "$2")"
  wait_for "the initiator listing the responder as connected" connected "$1" "$(peer_id "$2")"
  wait_for "the responder listing the initiator as connected" connected "$2" "$(peer_id "$1")"
}

# The inviter's invitation of a device to an instance, sent once the device
# can be reached: true when it is running (waiting for the answer).
invitation_sent() { # inviter device instance name
  control "$1" POST /invite "{\"device\": \"$2\", \"instance\": \"$3\", \"name\": \"$4\"}" >/dev/null
  for _ in $(seq 1 10); do
    case "$(control "$1" GET /invite | jq -r .state)" in
      running) return 0 ;;
      failed) return 1 ;;
    esac
    sleep 0.1
  done
  return 1
}
invitation_stage_is() { [ "$(control "$1" GET /invite | jq -r .stage)" = "$2" ]; } # inviter stage
clone_ended() { control "$1" GET /clones | jq -e 'length > 0 and (.[-1].state == "done" or .[-1].state == "failed")'; } # peer: its last clone is done or failed

# The inviter invites the device to its instance; the device accepts and
# clones. Prints the device's clone record once the clone has ended.
invite_and_clone() { # inviter device device-id instance name
  wait_for "the invitation sent" invitation_sent "$1" "$3" "$4" "$5"
  wait_for "the invitation prompt" prompt_is "$2" invitationProvided
  control "$2" POST /accept >/dev/null
  wait_for "the clone" clone_ended "$2"
  control "$2" GET /clones | jq -c '.[-1]'
}

# A library made from a folder of photos, their thumbnails cached; prints
# the control's answer (library, instance, files, head).
make_library() { # peer name photos
  control "$1" POST /libraries "{\"name\": \"$2\", \"photos\": \"$3\", \"thumbnails\": true}"
}
catalog() { control "$1" GET "/catalog?instance=$2"; } # peer instance
head_of() { catalog "$1" "$2" | jq -r .head; }         # peer instance

# The transient key folder of the peer listening at the HTTPS address: the
# folder under /tmp whose certificate it presents.
transient_folder() { # https-address
  local presented folder
  presented=$(openssl s_client -connect "$1" </dev/null 2>/dev/null | openssl x509 2>/dev/null) || return 1
  [ -n "$presented" ] || return 1
  for folder in /tmp/bramo_transient_*; do
    [ "$(openssl x509 -in "$folder/cert.pem" 2>/dev/null)" = "$presented" ] && { echo "$folder"; return 0; }
  done
  return 1
}

# Peer-API calls with a device's own key, as curl makes them.
as_device() { # key-folder curl-arguments...
  local folder=$1; shift
  curl -sS -k --max-time 30 --cert "$folder/cert.pem" --key "$folder/key.pem" "$@"
}

# JSON byte arrays of the peer API and upper-case hexadecimal text.
hex_bytes() { local hex=$1 out= i; for ((i = 0; i < ${#hex}; i += 2)); do out+="${out:+,}$((16#${hex:i:2}))"; done; echo "[$out]"; }
bytes_hex() { jq -r ".[]" <<<"$1" | { local out=; while read -r byte; do out+=$(printf %02X "$byte"); done; echo "$out"; }; }
