# Shared by the scripts that start quillo-web: its settings and folders in
# "work", with /etc and the home folder bound to folders of the test (the
# script runs in mount and network namespaces made for it), its start with
# the peer server's port read from its log, and its web page.

. "$(dirname "${BASH_SOURCE[0]}")/test_namespace.sh"

# Sets web_auth, quillo-web's key folder; exits with 77 without the mounts.
web_folders() {
  local home
  home=$(getent passwd "$(id -u)" | cut -d: -f6)
  mkdir -p "$work/etc/quillo" "$work/etc-work" "$work/home" "$work/public" "$work/libraries"
  cat >"$work/etc/quillo/quillo-web.settings" <<JSON
{"global": {"librariesPath": "$work/libraries", "globalCachePath": "$work/cache", "jitCachePath": "$work/jitcache"}}
JSON
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc,workdir=$work/etc-work" /etc ||
    { echo "SKIP: no overlay mount"; exit 77; }
  mount --bind "$work/home" "$home" || { echo "SKIP: no bind mount"; exit 77; }
  web_auth="$work/home/.config/quillo-web/auth"
}

# Starts quillo-web with its page on the address; sets web_pid and web_port,
# the peer server's port, once its log names it (else the script fails).
web_start() { # binary log page-address
  # quillo-web listens on 0.0.0.0 and beacons: only inside the test's namespace.
  in_test_network_namespace || { echo "FAIL: quillo-web is started only in a network namespace made for the test (unshare -n)"; exit 1; }
  "$1" -p "$work/public" -b "$3" >"$2" 2>&1 &
  web_pid=$!
  web_port=
  for _ in $(seq 1 300); do
    web_port=$(sed -n 's/.*Sync server listening on 0\.0\.0\.0:\([0-9][0-9]*\).*/\1/p' "$2" | head -n 1)
    [ -n "$web_port" ] && return 0
    kill -0 "$web_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$web_pid" 2>/dev/null
  cat "$2"
  echo "FAIL: no line naming the peer server's port"
  exit 1
}

# The page's text with the white space between tags left out.
page_text() { curl -sS --max-time 10 "http://$1/" | tr -d '\n' | sed 's/>[[:space:]]*</></g'; } # page-address
page_shows() { page_text "$1" | grep -qF "$2"; } # page-address text
page_lists_device() { page_shows "$1" "<td>$2</td><td>$3</td>"; } # page-address name state

# Sends an event to the page's "/ws" as a click on the page does, then
# closes the WebSocket and waits for the server to close it too.
page_event() { # page-address event
  local socket status line message="{\"command\": \"event\", \"payload\": \"$2\"}"
  exec {socket}<>"/dev/tcp/${1%:*}/${1##*:}" || return 1
  printf 'GET /ws HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' "$1" >&"$socket"
  printf 'Sec-WebSocket-Key: cXVpbGxvIHRlc3QgcGFnZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n' >&"$socket"
  read -r -t 10 status <&"$socket"
  case "$status" in
    "HTTP/1.1 101"*) ;;
    *) exec {socket}>&-; echo "page_event: $status"; return 1 ;;
  esac
  while read -r -t 10 line <&"$socket" && [ -n "${line%$'\r'}" ]; do :; done
  # A client's frames are masked: here with an all-zero mask. A text frame, then a close frame.
  printf "\\x81\\x$(printf %02x $((128 + ${#message})))\\x00\\x00\\x00\\x00%s\\x88\\x80\\x00\\x00\\x00\\x00" \
    "$message" >&"$socket"
  read -r -t 10 -N 1 _ <&"$socket"
  exec {socket}>&-
}
