#!/usr/bin/env bash
# The README's section "Try it with a second device", run as a person runs
# it: its commands are taken from the README and run in a fresh home folder
# (no settings file, every folder at its default), the values a person
# notes put in for its placeholders, and its Accept clicks sent over the
# page's WebSocket as the page sends them. Then the server must hold the
# library with its photos, also after a restart. In mount and network
# namespaces of its own (loopback only; the home folder and /etc bound to
# folders of the test).
set -u
web=$1
peer=$2
root=$3
. "$(dirname "$0")/peer_control.sh"
. "$(dirname "$0")/web_server.sh"
enter_namespaces QUILLO_README_NETNS "$@"
start_work
page=127.0.0.1:8080 # as scripts/run.sh starts the server

# The section's shell blocks, in order, one string each.
blocks=()
block=
in_section=0 in_block=0
while IFS= read -r line; do
  case "$line" in
    "## Try it with a second device") in_section=1; continue ;;
    "## "*) [ "$in_section" -eq 1 ] && break ;;
  esac
  [ "$in_section" -eq 1 ] || continue
  if [ "$in_block" -eq 0 ] && [ "$line" = '```sh' ]; then in_block=1; block=; continue; fi
  if [ "$in_block" -eq 1 ] && [ "$line" = '```' ]; then in_block=0; blocks+=("$block"); continue; fi
  [ "$in_block" -eq 1 ] && block+="$line"$'\n'
done <"$root/README.md"
[ "${#blocks[@]}" -ge 2 ] || { echo "FAIL: the README has no section \"Try it with a second device\" with commands"; exit 1; }

# A fresh home folder for the person, the server and the second device, and no settings file.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
mkdir -p "$work/home" "$work/etc" "$work/etc-work" "$work/tree"
mount --bind "$work/home" "$home" || { echo "SKIP: no bind mount"; exit 77; }
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc,workdir=$work/etc-work" /etc ||
  { echo "SKIP: no overlay mount"; exit 77; }
rm -rf /etc/quillo
export HOME=$home
server_libraries="$HOME/.local/lib/quillo-web/libraries"

# The first block starts the second device from the top of the tree: the
# release build's quillo-peer there is the one built here (the same path
# below its build folder).
start=${blocks[0]%$'\n'}
read -r -a words <<<"$start"
relative=${peer#"$(dirname "$(dirname "$peer")")"/}
[ "${words[0]}" = "build/release/$relative" ] ||
  fail "the README starts ${words[0]}, not build/release/$relative, the path scripts/run.sh builds"
mkdir -p "$work/tree/$(dirname "${words[0]}")"
ln -s "$peer" "$work/tree/${words[0]}"
photos="$work/photos/Holiday"
write_photos "$photos" 3

# The server as scripts/run.sh starts it.
in_test_network_namespace || { echo "FAIL: not in a network namespace made for the test"; exit 1; }
"$web" --public-dir "$root/app-web/public" --bind-address "$page" >"$work/web.log" 2>&1 &
web_pid=$!
pids+=("$web_pid")
wait_for "the page" curl -sS --max-time 2 -o /dev/null "http://$page/"

(cd "$work/tree" && exec bash -c "exec $start") >"$work/peer.log" 2>&1 &
peer_pid=$!
pids+=("$peer_pid")
control=$(grep -o -- '--control [^ ]*' <<<"$start" | cut -d' ' -f2)
wait_for "the second device" https_port "$control"

# What the person notes from the answers, put in for the placeholders.
instance= port= code= server_id=
with_values() { # command: the command with the noted values in place of its placeholders
  local command=${1//\/home\/me\/Pictures\/Holiday/$photos}
  command=${command//SERVER_ID/$server_id}
  command=${command//INSTANCE/$instance}
  command=${command//PORT/$port}
  command=${command//CODE/$code}
  echo "$command"
}
answer=
run() { # command: runs it as typed in the third terminal; the answer is kept and shown
  local typed
  typed=$(with_values "$1")
  answer=$(cd "$work/tree" && bash -c "$typed" 2>&1)
  echo "\$ $typed"
  [ -n "$answer" ] && echo "$answer" | cut -c1-300
}
# Runs the command again until the check passes on its answer, as a person tries again.
run_until() { # description command check...
  local what=$1 command=$2
  shift 2
  for _ in $(seq 1 100); do
    run "$command"
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.3
  done
  fail "$what: the last answer was $answer"
  return 1
}
server_listed() { jq -e '.[] | select(.deviceType == "server")' <<<"$answer"; }
state_is() { [ "$(jq -r .state <<<"$answer")" = "$1" ]; }
page_asks_to_pair() { page_shows "$page" "is requesting to be added to the list of known devices"; }
page_code() { page_text "$page" | sed -n 's/.*enter the following code on the device: \([^<]*\)<.*/\1/p'; }
page_shows_code() { [ -n "$(page_code)" ]; }
page_asks_to_clone() { page_shows "$page" "is inviting you to clone the library Holiday"; }
invitation_failed() { [ "$(control "$control" GET /invite | jq -r .state)" = failed ]; }
# Sends the invitation until the page asks; one that failed is sent again a few seconds later.
invite() { # command
  local tries
  for tries in 1 2 3 4 5; do
    run "$1"
    state_is running || { fail "the invitation: $answer"; return 1; }
    for _ in $(seq 1 50); do
      page_asks_to_clone && return 0
      invitation_failed && break
      sleep 0.2
    done
    echo "the invitation, try $tries: $(control "$control" GET /invite)"
    sleep 3
  done
  fail "the page never asked to clone the library"
  return 1
}

steps=
for ((b = 1; b < ${#blocks[@]}; b++)); do
  while IFS= read -r command; do
    [ -z "${command// /}" ] && continue
    [[ $command == \#* ]] && continue
    target=${command##* }
    case "$command" in
      *--json*/libraries)
        run "$command"
        instance=$(jq -r '.instance // empty' <<<"$answer")
        [ -n "$instance" ] && [ "$(jq -r .files <<<"$answer")" = 3 ] || fail "the new library: $answer"
        steps+=" libraries" ;;
      *" "http*/devices)
        run_until "the server in the second device's list of devices" "$command" server_listed || break 2
        server_id=$(jq -r '[.[] | select(.deviceType == "server")][0].id' <<<"$answer")
        port=$(jq -r '[.[] | select(.deviceType == "server")][0].httpsPort' <<<"$answer")
        steps+=" devices" ;;
      *--json*/pair)
        run "$command"
        [ -z "$answer" ] || fail "asking to pair: $answer"
        wait_for "the page asking to pair" page_asks_to_pair
        page_event "$page" accept-pairing-request || fail "the page's Accept"
        wait_for "the page's code" page_shows_code
        code=$(page_code)
        steps+=" pair" ;;
      *--json*/code)
        run "$command"
        [ -z "$answer" ] || fail "giving the code: $answer"
        steps+=" code" ;;
      *" "http*/pair)
        run_until "the pairing state" "$command" state_is paired || break 2
        steps+=" paired" ;;
      *--json*/invite)
        invite "$command" || break 2
        page_event "$page" accept-pairing-request || fail "the page's Accept"
        steps+=" invite" ;;
      *" "http*/invite)
        run_until "the invitation's state" "$command" state_is ended || break 2
        steps+=" invited" ;;
      *)
        fail "a command of the README's section this test does not know: $command ($target)" ;;
    esac
    grep -qE 'PORT|CODE|SERVER_ID|INSTANCE|/home/me' <<<"$(with_values "$command")" &&
      fail "a placeholder left in: $(with_values "$command")"
  done <<<"${blocks[b]}"
done
[ "$steps" = " libraries devices pair code paired invite invited" ] || fail "the section's steps: $steps"

# The server holds the library, and the photos arrive from the second device.
library="$server_libraries/Holiday"
wait_for "the clone's row on the page" page_shows "$page" "<td>Holiday</td><td>open</td><td>3</td>"
[ -f "$library/Quillo Library File.quillonode" ] || fail "no catalog in $library: $(ls -A "$library" 2>&1)"
photos_arrived() {
  local photo copy
  for photo in "$photos"/*.JPG; do
    copy=$(find "$library" -path "$library/.*" -prune -o -name "$(basename "$photo")" -print | head -n 1)
    [ -n "$copy" ] && cmp -s "$photo" "$copy" || return 1
  done
}
wait_seconds=60 wait_for "the photos in the server's library folder" photos_arrived

# Ctrl-C ends the second device; the server keeps the library across a restart.
kill -INT "$peer_pid"
wait "$peer_pid"
status=$?
[ "$status" -eq 0 ] || fail "the second device exited with status $status after Ctrl-C"
kill -INT "$web_pid"
wait "$web_pid"
status=$?
[ "$status" -eq 0 ] || fail "the server exited with status $status after Ctrl-C"
pids=()
grep -E "\[(error|fatal)\]" "$work/web.log" | grep -v "Failed to update paired device" && fail "errors in the server's log"
photos_arrived || fail "the photos left the library folder"
"$web" --public-dir "$root/app-web/public" --bind-address "$page" >"$work/web-again.log" 2>&1 &
web_pid=$!
pids+=("$web_pid")
loaded_again() { grep -qF "Loaded library 'Holiday' from $library: 3 photos and videos" "$work/web-again.log"; }
wait_for "the server loading the library again" loaded_again
wait_for "the library's row on the page" page_shows "$page" "<td>Holiday</td><td>open</td><td>3</td>"

finish "the README's second device: all checks passed"
