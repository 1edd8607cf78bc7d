#!/usr/bin/env bash
# kill -9 of a test peer during a synchronisation, at random moments. A makes
# a small library with an event and invites B, which clones it. Each trial
# changes A's library (a keyword or deleted files), starts B's
# synchronisation and kills B after a random delay. B is started again: its
# library loads with a HEAD file naming a revision it holds, none of its
# photos is lost or truncated, and the next synchronisation converges. At
# the end B's missing-file fetcher has brought every file of the catalog.
# QUILLO_KILL_SEED replays a run; the seed and every delay are printed.
# Every fourth trial renames the event, so some kills fall between the
# organising pass moving its folder and the catalog being written
# (QUILLO_KILL_RENAMES=0 leaves the renames out).
set -u
binary="$1"
here=$(dirname "$0")
. "$here/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
A=127.0.0.1:18131
B=127.0.0.1:18132
photos=40
trials=${QUILLO_KILL_TRIALS:-20}
seed=${QUILLO_KILL_SEED:-$(($(date +%s%N) % 1000000000))}
echo "seed $seed (QUILLO_KILL_SEED=$seed replays the delays)"
RANDOM=$seed

write_photos "$work/photos" "$photos"
"$binary" --identity "$work/a/auth" --libraries "$work/a/libraries" --control "$A" >"$work/a.log" 2>&1 &
a_pid=$!
pids+=("$a_pid")
start_b() { # log
  "$binary" --identity "$work/b/auth" --libraries "$work/b/libraries" --jit-cache "$work/b/jit" --control "$B" \
    >"$1" 2>&1 &
  b_pid=$!
  pids+=("$b_pid")
}
start_b "$work/b.log"
connect_peers "$A" "$B" 127.0.0.1
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")

created=$(make_library "$A" Garden "$work/photos")
library=$(jq -r .library <<<"$created")
a_instance=$(jq -r .instance <<<"$created")
a_catalog=$(catalog "$A" "$a_instance")
event=$(control "$A" POST /event "$(jq -c '{instance: .instance, name: "Roses", checksums: [.files[:16][].checksum]}' <<<"$a_catalog")")
event_id=$(jq -r .event <<<"$event")
[ -n "$event_id" ] && [ "$event_id" != null ] || fail "A's new event: $event"
# One photo has two keywords before B clones: its cached keyword text joins
# them with a NUL character, which the file's information carries to B.
twice=$(jq -r '.files[20].checksum' <<<"$a_catalog")
for keyword in Rose Tulip; do
  control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$twice\", \"keyword\": \"$keyword\"}" >/dev/null
done
clone=$(invite_and_clone "$A" "$B" "$b_id" "$a_instance" Garden)
[ "$(jq -r .state <<<"$clone")" = done ] || { fail "B's clone: $clone"; show_logs; exit 1; }
b_instance=$(control "$B" GET /libraries | jq -r --arg l "$library" '.[] | select(.library == $l) | .instance')
b_dir=$(control "$B" GET /libraries | jq -r --arg l "$library" '.[] | select(.library == $l) | .path')
originals=$(for f in "$work"/photos/*.JPG; do file_checksum "$f"; done | sort)

# The checksums of every photo under B's library folder, temporary files left out.
photos_on_b() { find "$b_dir" -name '*.JPG' -type f -exec openssl dgst -sha512-224 -r {} + | cut -d' ' -f1 | sort; }
converged() {
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  control "$A" POST /sync "{\"instance\": \"$a_instance\"}" >/dev/null
  [ "$(head_of "$A" "$a_instance")" = "$(head_of "$B" "$b_instance")" ]
}
# B's library is loaded, and its HEAD file names a revision of its store.
b_loaded() { control "$B" GET /libraries | jq -e --arg i "$b_instance" '.[] | select(.instance == $i)'; }
check_store() { # trial
  local head
  head=$(tail -c 128 "$b_dir/.revs/HEAD" 2>/dev/null)
  [ ${#head} = 128 ] || { fail "trial $1: B's HEAD file: $(ls -la "$b_dir/.revs" | head -5)"; return; }
  [ -f "$b_dir/.revs/$head" ] || fail "trial $1: B's HEAD $head names no revision file"
  [ "$(head_of "$B" "$b_instance")" = "$head" ] || fail "trial $1: B loaded HEAD $(head_of "$B" "$b_instance"), its file names $head"
}

during=0
started=$(date +%s)
for trial in $(seq 1 "$trials"); do
  before=$(photos_on_b)
  # The change B pulls: a keyword mostly, two files deleted now and then, the
  # event renamed (see the header).
  change=keyword
  [ $((trial % 4)) = 2 ] && change=delete
  [ $((trial % 4)) = 0 ] && [ "${QUILLO_KILL_RENAMES:-1}" = 1 ] && change=rename
  case $change in
    rename)
       control "$A" POST /rename-event "{\"instance\": \"$a_instance\", \"event\": \"$event_id\", \"name\": \"Roses $trial\"}" >/dev/null ;;
    delete)
       for victim in $(catalog "$A" "$a_instance" | jq -r '[.files[] | select(.inTrash | not)][-2:][].checksum'); do
         control "$A" POST /delete "{\"instance\": \"$a_instance\", \"checksum\": \"$victim\"}" >/dev/null
       done ;;
    keyword)
       target=$(jq -r ".files[$((RANDOM % photos))].checksum" <<<"$a_catalog")
       control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$target\", \"keyword\": \"K$trial\"}" >/dev/null ;;
  esac
  # Synchronisations here take some tens of milliseconds.
  delay=$((RANDOM % 120))
  rm -f "$work/answered"
  (t0=$(date +%s%N); control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null 2>&1 &&
    echo $((($(date +%s%N) - t0) / 1000000)) >"$work/answered") &
  sync_call=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -KILL "$b_pid"
  wait "$b_pid" 2>/dev/null
  wait "$sync_call"
  # Without an answer the kill ended the synchronisation.
  if [ -f "$work/answered" ]; then
    moment="after the synchronisation (answered in $(cat "$work/answered") ms)"
  else
    moment="during the synchronisation"; during=$((during + 1))
  fi
  echo "trial $trial: $change, kill -9 after ${delay} ms, $moment"

  # What B held is still there, whole, wherever the synchronisation moved it.
  after=$(photos_on_b)
  lost=$(comm -23 <(uniq <<<"$before") <(uniq <<<"$after"))
  [ -z "$lost" ] || fail "trial $trial: photos lost or changed on B: $lost"
  strange=$(comm -23 <(uniq <<<"$after") <(uniq <<<"$originals"))
  [ -z "$strange" ] || fail "trial $trial: truncated or foreign photos on B: $strange"

  start_b "$work/b.$trial.log"
  wait_for "B restarted (trial $trial)" https_port "$B"
  wait_for "B's library loaded (trial $trial)" b_loaded
  check_store "$trial"
  wait_for "B listing A as connected (trial $trial)" connected "$B" "$a_id"
  wait_for "A's and B's HEAD to converge (trial $trial)" converged
  [ "$failures" = 0 ] || break
done
echo "$trial trials in $(($(date +%s) - started)) s, $during of them killed during the synchronisation"

# At the end B holds every file of the catalog, each whole at its place. B is
# asked to synchronise now and then only: each request puts the scheduled
# synchronisation, and the missing-file collection it runs, off again.
polls=0
holds_all() {
  [ $((polls++ % 50)) = 0 ] && control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  [ "$(catalog "$B" "$b_instance" | jq '[.files[] | select(.missing and (.inTrash | not))] | length')" = 0 ]
}
# The fetcher starts once the library is organised, which the scheduler may
# put off for up to 30 s after a start, and then waits up to 30 s itself.
fetching=$(date +%s)
wait_seconds=90 wait_for "B holding every file" holds_all
echo "B held every file $(($(date +%s) - fetching)) s after the last trial"
b_catalog=$(catalog "$B" "$b_instance")
while IFS=$'\t' read -r path checksum; do
  [ "$(file_checksum "$b_dir/$path" 2>/dev/null)" = "$checksum" ] || fail "B's $path differs from its checksum"
done < <(jq -r '.files[] | select(.inTrash | not) | [.path, .checksum] | @tsv' <<<"$b_catalog")
summary='[.files | sort_by(.checksum)[] | [.checksum, .inTrash]]'
[ "$(jq -c "$summary" <<<"$(catalog "$A" "$a_instance")")" = "$(jq -c "$summary" <<<"$b_catalog")" ] ||
  fail "A's and B's catalogs differ"
[ "$(jq -r --arg e "$event_id" '.events[] | select(.event == $e) | .caption' <<<"$b_catalog")" = \
  "$(catalog "$A" "$a_instance" | jq -r --arg e "$event_id" '.events[] | select(.event == $e) | .caption')" ] ||
  fail "B's event caption differs from A's"

stop_peers "$a_pid" "$b_pid"
grep -E "\[(fatal)\]" "$work"/*.log && fail "fatal errors in the logs"
if [ "$failures" -ne 0 ]; then
  echo "seed $seed"
  show_logs
  exit 1
fi
echo "kill -9 during synchronisation: all checks passed (seed $seed)"
