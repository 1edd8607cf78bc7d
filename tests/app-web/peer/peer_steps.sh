# Shared by the test-peer scripts that sync libraries: photos written, two
# peers paired, a library made and a device invited to clone it. Sourced
# after peer_control.sh (and veth_pair.sh when a peer lives in the far
# namespace). A peer is named by its control address; "far:" before it
# means the peer runs in the far namespace.

# Runs the script again inside mount and network namespaces of its own
# (unless it runs in them already) and brings loopback up with multicast;
# exits 77 when that cannot be done.
enter_test_namespace() { # the script's arguments
  if [ -z "${QUILLO_PEER_NETNS:-}" ]; then
    unshare -m -n true 2>/dev/null || { echo "SKIP: cannot make mount and network namespaces here"; exit 77; }
    exec unshare -m -n env QUILLO_PEER_NETNS=1 bash "$0" "$@"
  fi
  ip link set lo up && ip link set lo multicast on || { echo "SKIP: no loopback in the namespace"; exit 77; }
}

# The test's folder "work", its processes "pids" (killed at exit, when the
# folder goes) and its count of failures.
start_test_work() {
  work=$(mktemp -d)
  pids=()
  failures=0
  trap end_test_work EXIT
}
end_test_work() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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

# A control call to a peer in either namespace.
pcall() { # peer method path [body]
  local peer=$1; shift
  case "$peer" in
    far:*) (curl() { in_far curl "$@"; }; control "${peer#far:}" "$@") ;;
    *) control "$peer" "$@" ;;
  esac
}

# Small grey 8x8 baseline JPEGs, each made its own by its comment.
write_photos() { # folder count [prefix]
  local folder=$1 count=$2 prefix=${3:-IMG_}
  mkdir -p "$folder"
  local head="$folder/.head" tail="$folder/.tail"
  printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00' >"$head"
  {
    printf '\xff\xdb\x00\x43\x00'
    printf '\x01%.0s' $(seq 1 64)
    printf '\xff\xc0\x00\x0b\x08\x00\x08\x00\x08\x01\x01\x11\x00'
    # One code each: DC category 0, AC end of block.
    printf '\xff\xc4\x00\x14\x00\x01'; printf '\x00%.0s' $(seq 1 16)
    printf '\xff\xc4\x00\x14\x10\x01'; printf '\x00%.0s' $(seq 1 16)
    printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x3f\xff\xd9'
  } >"$tail"
  local n text
  for n in $(seq 1 "$count"); do
    text="photo $prefix$n of $folder"
    { cat "$head"
      printf "\\xff\\xfe\\x$(printf %02x $(((${#text} + 2) >> 8)))\\x$(printf %02x $(((${#text} + 2) & 255)))%s" "$text"
      cat "$tail"; } >"$folder/$prefix$(printf %04d "$n").JPG"
  done
  rm -f "$head" "$tail"
}

# The SHA-512/224 of a file, as catalogs write checksums.
file_checksum() { openssl dgst -sha512-224 -r "$1" | cut -d' ' -f1; }

peer_id() { pcall "$1" GET /self | jq -r .id; }
peer_https_port() { pcall "$1" GET /self | jq -r .httpsPort; }
peer_ready() { [ "$(peer_https_port "$1")" -gt 0 ] 2>/dev/null; }

# The first peer asks to pair with the second at its HTTPS address; the
# second accepts and shows the code, which the first types.
pair_peers() { # first second second_https_address
  local first=$1 second=$2 code
  pcall "$first" POST /pair "{\"address\": \"$3\"}" >/dev/null
  wait_for "$second's pairing prompt" prompt_is "$second" pairingRequested
  pcall "$second" POST /accept >/dev/null
  wait_for "$second's pairing code" prompt_is "$second" pairingCodeProvided
  wait_for "$first waiting for the code" pair_is "$first" waitingForCode
  code=$(pcall "$second" GET /prompt | jq -r .code)
  pcall "$first" POST /code "{\"code\": \"$code\"}" >/dev/null
  wait_for "$first paired" pair_is "$first" paired
  wait_for "$second paired" knows_device "$second" "$(peer_id "$first")"
}
prompt_is() { [ "$(pcall "$1" GET /prompt | jq -r .state)" = "$2" ]; }
pair_is() { [ "$(pcall "$1" GET /pair | jq -r .state)" = "$2" ]; }
knows_device() { pcall "$1" GET /paired | jq -e --arg id "$2" 'map(.id) | index($id)'; }
connected() { # peer device
  pcall "$1" GET /sync-devices | jq -e --arg id "$2" '.[] | select(.id == $id and .state == "connected")'
}

# A library made from a folder of photos, their thumbnails cached; prints
# the control's answer (library, instance, files, head).
make_library() { # peer name photos
  pcall "$1" POST /libraries "{\"name\": \"$2\", \"photos\": \"$3\", \"thumbnails\": true}"
}

# The inviter invites the device to its instance; the device accepts and
# clones. Prints the device's clone record once the clone has ended.
invite_and_clone() { # inviter device device_id instance name
  local inviter=$1 device=$2
  invite_sent() {
    pcall "$inviter" POST /invite "{\"device\": \"$3\", \"instance\": \"$4\", \"name\": \"$5\"}" >/dev/null
    for _ in $(seq 1 10); do
      case "$(pcall "$inviter" GET /invite | jq -r .state)" in
        running) return 0 ;;
        failed) return 1 ;;
      esac
      sleep 0.1
    done
    return 1
  }
  wait_for "$inviter's invitation sent" invite_sent "$@"
  wait_for "$device's invitation prompt" prompt_is "$device" invitationProvided
  pcall "$device" POST /accept >/dev/null
  clone_ended() { pcall "$device" GET /clones | jq -e '.[-1].state == "done" or .[-1].state == "failed"'; }
  wait_for "$device's clone" clone_ended
  pcall "$device" GET /clones | jq -c '.[-1]'
}

catalog() { pcall "$1" GET "/catalog?instance=$2"; }
head_of() { catalog "$1" "$2" | jq -r .head; }
