# Shared by the test-peer scripts: calls to a peer's control endpoint,
# waiting for a condition, pairing two peers and writing a photo. The script
# sets "work", the folder of the logs.

show_logs() { for log in "$work"/*.log; do echo "== $log"; cat "$log"; done; }

control() { # peer method path [body]
  if [ $# -ge 4 ]; then
    curl -sS --max-time 60 -X "$2" -H 'Content-Type: application/json' -d "$4" "http://$1$3"
  else
    curl -sS --max-time 60 -X "$2" "http://$1$3"
  fi
}

wait_for() { # description command...: retries for up to 30 seconds
  local what=$1; shift
  for _ in $(seq 1 150); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "FAIL: timed out waiting for $what"
  show_logs
  exit 1
}

https_port() { [ "$(control "$1" GET /self | jq -r .httpsPort)" -gt 0 ]; } # peer
connected() { # peer device: the peer server lists the device as connected
  control "$1" GET /sync-devices | jq -e --arg id "$2" '.[] | select(.id == $id and .state == "connected")'
}
prompt_state_is() { [ "$(control "$1" GET /prompt | jq -r .state)" = "$2" ]; } # peer state
pair_state_is() { [ "$(control "$1" GET /pair | jq -r .state)" = "$2" ]; }     # peer state

pair_peers() { # A B: A asks, B accepts and shows the code, A types it
  local address code
  address=127.0.0.1:$(control "$2" GET /self | jq -r .httpsPort)
  control "$1" POST /pair "{\"address\": \"$address\"}" >/dev/null
  wait_for "B's pairing prompt" prompt_state_is "$2" pairingRequested
  control "$2" POST /accept >/dev/null
  wait_for "B's pairing code" prompt_state_is "$2" pairingCodeProvided
  wait_for "A waiting for the code" pair_state_is "$1" waitingForCode
  code=$(control "$2" GET /prompt | jq -r .code)
  control "$1" POST /code "{\"code\": \"$code\"}" >/dev/null
  wait_for "A paired" pair_state_is "$1" paired
}

invitation_sent() { # inviter device instance name: the invitation is under way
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

clone_ended() { # peer: its first clone after an invitation is done or failed (none yet: not ended)
  case "$(control "$1" GET /clones | jq -r '.[0].state')" in done | failed) return 0 ;; *) return 1 ;; esac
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
