#!/usr/bin/env bash
# Changes made on one device reach the other by themselves, whatever
# restarts happen between: two test peers keep their identities and
# libraries; A makes a library and B clones it. Then, round after round, A
# imports a photo or adds a keyword, and among the rounds either peer is
# restarted (it comes back listening on a new port) just before the change.
# Each change must be in B's catalog within 15 seconds, with nobody asking
# for a synchronisation. QUILLO_STRESS_ROUNDS sets the number of rounds (a
# few in CI, 100 for the full run); the seed of the choices is printed and
# QUILLO_STRESS_SEED gives it back.
set -u
binary="$1"
. "$(dirname "$0")/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
rounds=${QUILLO_STRESS_ROUNDS:-6}
seed=${QUILLO_STRESS_SEED:-$$}
RANDOM=$seed
limit=15
A=127.0.0.1:18131
B=127.0.0.1:18132
echo "seed $seed, $rounds rounds"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds() { printf '%d.%d' $(($1 / 1000)) $((($1 % 1000) / 100)); } # milliseconds as seconds with one decimal

start_peer() { # name control-address
  "$binary" --identity "$work/$1/identity" --libraries "$work/$1/libraries" --control "$2" >>"$work/$1.log" 2>&1 &
  pids+=($!)
  eval "pid_$1=$!"
}
restart_peer() { # name control-address
  local pid_var="pid_$1" old
  old=$(peer_https_port "$2")
  kill -TERM "${!pid_var}"
  wait "${!pid_var}"
  echo "== restart of $1 (port $old)" >>"$work/$1.log"
  start_peer "$1" "$2"
  wait_for "$1 listening again" https_port "$2"
  [ "$(peer_https_port "$2")" != "$old" ] || fail "$1 listens on its old port $old again"
}

mkdir -p "$work/a" "$work/b"
start_peer a "$A"
start_peer b "$B"
connect_peers "$A" "$B" 127.0.0.1
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")

write_photos "$work/photos" 3
created=$(control "$A" POST /libraries "{\"name\": \"Holiday\", \"photos\": \"$work/photos\"}")
library=$(jq -r .library <<<"$created")
a_instance=$(jq -r .instance <<<"$created")
clone=$(invite_and_clone "$A" "$B" "$b_id" "$a_instance" Holiday)
[ "$(jq -r .state <<<"$clone")" = done ] || fail "B's clone: $clone"
b_instance=$(control "$B" GET /libraries | jq -r --arg l "$library" '.[] | select(.library == $l) | .instance')
[ -n "$b_instance" ] || { fail "B holds no clone"; finish ""; }

# The change of the round is in B's catalog: a checksum, or a keyword of a checksum.
b_has_file() { catalog "$B" "$b_instance" | jq -e --arg c "$1" '.files | map(.checksum) | index($c)'; }
b_has_keyword() {
  catalog "$B" "$b_instance" | jq -e --arg c "$1" --arg k "$2" '.files[] | select(.checksum == $c) | .keywords | index($k)'
}

slowest=0
total=0
for round in $(seq 1 "$rounds"); do
  choice=$((RANDOM % 10))
  what=""
  if [ "$choice" -lt 2 ]; then
    restart_peer b "$B"
    what="B restarted, "
  elif [ "$choice" -lt 4 ]; then
    restart_peer a "$A"
    what="A restarted, "
  fi
  if [ $((RANDOM % 2)) -eq 0 ]; then
    folder="$work/round$round"
    write_jpeg "$folder.jpg" "photo of round $round, seed $seed"
    mkdir -p "$folder" && mv "$folder.jpg" "$folder/ROUND$round.JPG"
    checksum=$(file_checksum "$folder/ROUND$round.JPG")
    started=$(now_ms)
    answer=$(control "$A" POST /import "{\"instance\": \"$a_instance\", \"photos\": \"$folder\"}")
    [ "$(jq -r .files <<<"$answer")" = 1 ] || fail "round $round: A's import: $answer"
    what+="photo imported"
    check=(b_has_file "$checksum")
  else
    # Any photo of A's, one imported in an earlier round too; not a sidecar,
    # whose checksum the keyword itself changes.
    picked=$(catalog "$A" "$a_instance" | jq -c --argjson n "$RANDOM" \
      '[.files[] | select(.path | ascii_downcase | endswith(".xmp") | not)] | .[$n % length]')
    checksum=$(jq -r .checksum <<<"$picked")
    started=$(now_ms)
    answer=$(control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$checksum\", \"keyword\": \"K$round\"}")
    [ -n "$(jq -r '.head // empty' <<<"$answer")" ] || fail "round $round: A's keyword: $answer"
    what+="keyword added to $(jq -r .path <<<"$picked" | sed 's|.*/||')"
    check=(b_has_keyword "$checksum" "K$round")
  fi
  arrived=0
  while :; do
    if "${check[@]}" >/dev/null 2>&1; then arrived=1; break; fi
    [ $(($(now_ms) - started)) -gt $((limit * 1000)) ] && break
    sleep 0.2
  done
  elapsed=$(($(now_ms) - started))
  echo "round $round: $what; on B after $(seconds "$elapsed") s"
  if [ "$arrived" -ne 1 ]; then
    fail "round $round ($what): the change was not on B after $limit s"
    break
  fi
  total=$((total + elapsed))
  [ "$elapsed" -gt "$slowest" ] && slowest=$elapsed
done

stop_peers "$pid_a" "$pid_b"
pids=()
echo "slowest $(seconds "$slowest") s, mean $(seconds $((total / rounds))) s over $rounds rounds"
finish "$rounds passed, $failures failed"
