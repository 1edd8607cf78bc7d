#!/usr/bin/env bash
# Two test peers in two network namespaces joined by a veth pair: A makes a
# library of 200 photos and invites B, B clones it and fetches the files.
# A keyword added on A (written to the photo's XMP sidecar, as a desktop
# device keeps it) reaches B by the scheduler alone and lasts on both sides.
# Then, with the link down, both edit (a keyword each; A also deletes a file
# and renames an event); once the link is up again and both have
# synchronised, both catalogs hold every edit, the keywords last, both HEAD
# files name the same revision, the deleted file lies in B's
# "remotely-deleted" folder, B's event folder carries the new name, and
# every file B keeps, the keywords' sidecars too, arrives in its place.
set -u
binary="$1"
here=$(dirname "$0")
. "$here/peer_control.sh"
. "$here/veth_pair.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
far_namespace || { echo "SKIP: no veth pair here"; exit 77; }
A=127.0.0.1:18121
B=far:127.0.0.1:18122
photos=200

write_photos "$work/photos" "$photos"
"$binary" --transient --libraries "$work/a/libraries" --control "$A" >"$work/a.log" 2>&1 &
a_pid=$!
# nsenter runs the peer itself, so $! is its pid.
nsenter -t "$far_pid" -n "$binary" --transient --libraries "$work/b/libraries" --jit-cache "$work/b/jit" --control "${B#far:}" >"$work/b.log" 2>&1 &
b_pid=$!
pids+=("$a_pid" "$b_pid")
connect_peers "$A" "$B" "$far_ip"
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")

# A's library, with an event holding its first ten photos.
created=$(make_library "$A" Trip "$work/photos")
library=$(jq -r .library <<<"$created")
a_instance=$(jq -r .instance <<<"$created")
[ "$(jq -r .files <<<"$created")" = "$photos" ] || fail "A's new library: $created"
a_dir="$work/a/libraries/Trip"
a_catalog=$(catalog "$A" "$a_instance")
event=$(control "$A" POST /event "$(jq -c '{instance: .instance, name: "Harbour", checksums: [.files[:10][].checksum]}' <<<"$a_catalog")")
event_id=$(jq -r .event <<<"$event")
old_event_path=$(jq -r .path <<<"$event")
[ -n "$event_id" ] && [ "$event_id" != null ] || fail "A's new event: $event"
[ "$(ls "$a_dir/$old_event_path" | grep -c JPG)" = 10 ] || fail "A's event folder $old_event_path: $(ls "$a_dir/$old_event_path")"

# B clones: the same library id, A's HEAD in B's store, A's files.
clone=$(invite_and_clone "$A" "$B" "$b_id" "$a_instance" Trip)
[ "$(jq -r .state <<<"$clone")" = done ] || fail "B's clone: $clone"
source_head=$(jq -r .result.sourceHead <<<"$clone")
b_instance=$(control "$B" GET /libraries | jq -r --arg l "$library" '.[] | select(.library == $l) | .instance')
[ -n "$b_instance" ] || fail "B holds no library with A's id: $(control "$B" GET /libraries)"
b_dir=$(control "$B" GET /libraries | jq -r --arg l "$library" '.[] | select(.library == $l) | .path')
[ -f "$b_dir/.revs/$source_head" ] || fail "A's HEAD $source_head is not in B's store: $(ls "$b_dir/.revs")"
b_catalog=$(catalog "$B" "$b_instance")
[ "$(jq -r .library <<<"$b_catalog")" = "$library" ] || fail "B's library id: $(jq -r .library <<<"$b_catalog")"
[ "$(jq -c '[.files[].checksum] | sort' <<<"$b_catalog")" = "$(jq -c '[.files[].checksum] | sort' <<<"$a_catalog")" ] ||
  fail "B's files differ from A's"

# B's storage limit is "none" after a clone: once B has synchronised, it holds every file, with A's
# checksums, and A's thumbnails.
b_limit=$(control "$B" GET /libraries | jq -r --arg i "$b_instance" '.[] | select(.instance == $i) | .instances[] | select(.own) | .limit')
[ "$b_limit" = 0 ] || fail "B's storage limit after the clone: $b_limit"
holds_all() {
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  [ "$(catalog "$B" "$b_instance" | jq '[.files[] | select(.missing | not)] | length')" = "$photos" ]
}
wait_for "B holding every file" holds_all
# Every file of B's catalog outside the trash lies on B's disk with its checksum.
check_b_files() { # when
  local bad=0 path checksum
  b_catalog=$(catalog "$B" "$b_instance")
  while IFS=$'\t' read -r path checksum; do
    [ "$(file_checksum "$b_dir/$path" 2>/dev/null)" = "$checksum" ] || { bad=$((bad + 1)); echo "  B's $path"; }
  done < <(jq -r '.files[] | select(.inTrash | not) | [.path, .checksum] | @tsv' <<<"$b_catalog")
  [ "$bad" = 0 ] || fail "$bad of B's files differ from their checksums $1"
}
check_b_files "after the clone"
[ "$(jq '[.files[] | select(.thumbnail)] | length' <<<"$b_catalog")" = "$photos" ] ||
  fail "B lacks thumbnails: $(jq '[.files[] | select(.thumbnail | not)] | length' <<<"$b_catalog") of $photos"
[ "$(ls "$b_dir/$old_event_path" 2>/dev/null | grep -c JPG)" = 10 ] || fail "B's event folder $old_event_path: $(ls "$b_dir/$old_event_path")"

keywords_of() { catalog "$1" "$2" | jq -c --arg c "$3" '.files[] | select(.checksum == $c) | .keywords'; }
has_keyword() { keywords_of "$1" "$2" "$3" | jq -e --arg k "$4" 'index($k)'; }
# Keywords last: from now on, through further rounds of synchronisation and
# the keyword and file-relation refreshes they set off on either side, no
# side loses one of them, until both HEADs meet and neither side has such a
# refresh pending. A keyword that a refresh drops stays away for seconds (it
# comes back only through a stored revision), so the rounds see it missing.
holds_keywords() { # peer instance checksum:keyword...
  local peer=$1 instance=$2 summary pair; shift 2
  summary=$(catalog "$peer" "$instance") || return 1
  for pair in "$@"; do
    jq -e --arg c "${pair%%:*}" --arg k "${pair#*:}" '.files[] | select(.checksum == $c) | .keywords | index($k)' \
      <<<"$summary" >/dev/null || { echo "$pair"; return 1; }
  done
}
settled() { catalog "$1" "$2" | jq -e '.refreshesPending == 0' >/dev/null; } # peer instance
lost=
lasting_round() { # checksum:keyword...
  local missing
  missing=$(holds_keywords "$A" "$a_instance" "$@") || { lost="A lost $missing"; return 0; }
  missing=$(holds_keywords "$B" "$b_instance" "$@") || { lost="B lost $missing"; return 0; }
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  control "$A" POST /sync "{\"instance\": \"$a_instance\"}" >/dev/null
  [ "$(head_of "$A" "$a_instance")" = "$(head_of "$B" "$b_instance")" ] &&
    settled "$A" "$a_instance" && settled "$B" "$b_instance"
}
keywords_last() { # description checksum:keyword...
  local what=$1 missing; shift
  lost=
  wait_seconds=60 wait_for "$what to settle on both sides" lasting_round "$@"
  [ -z "$lost" ] || fail "$what did not last: $lost"
  missing=$(holds_keywords "$A" "$a_instance" "$@") || fail "$what did not last: A lost $missing once settled"
  missing=$(holds_keywords "$B" "$b_instance" "$@") || fail "$what did not last: B lost $missing once settled"
}

# A keyword added on A reaches B by the scheduler, without a call to synchronise.
first=$(jq -r '.files[0].checksum' <<<"$a_catalog")
control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$first\", \"keyword\": \"Beach\"}" >/dev/null
wait_for "A's keyword reaching B by itself" has_keyword "$B" "$b_instance" "$first" Beach
keywords_last "A's keyword" "$first:Beach"

# Apart: a keyword on each side; A also deletes a file and renames the event.
link_down
second=$(jq -r '.files[20].checksum' <<<"$a_catalog")
third=$(jq -r '.files[30].checksum' <<<"$a_catalog")
deleted=$(jq -r '.files[40].checksum' <<<"$a_catalog")
control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$second\", \"keyword\": \"Sunrise\"}" >/dev/null
control "$B" POST /keyword "{\"instance\": \"$b_instance\", \"checksum\": \"$third\", \"keyword\": \"Sunset\"}" >/dev/null
control "$A" POST /delete "{\"instance\": \"$a_instance\", \"checksum\": \"$deleted\"}" >/dev/null
renamed=$(control "$A" POST /rename-event "{\"instance\": \"$a_instance\", \"event\": \"$event_id\", \"name\": \"Harbour at dusk\"}")
new_event_path=$(jq -r .path <<<"$renamed")
case "$new_event_path" in *"Harbour at dusk") ;; *) fail "A's renamed event: $renamed" ;; esac
[ "$(ls "$a_dir/$new_event_path" 2>/dev/null | grep -c JPG)" = 10 ] || fail "A's renamed event folder: $new_event_path"
[ "$(head_of "$A" "$a_instance")" != "$(head_of "$B" "$b_instance")" ] || fail "A and B share a HEAD while apart"
deleted_path=$(jq -r --arg c "$deleted" '.files[] | select(.checksum == $c) | .path' <<<"$b_catalog")

# Together again: both synchronise until their HEADs meet.
link_up
wait_for "A listing B as connected again" connected "$A" "$b_id"
wait_for "B listing A as connected again" connected "$B" "$a_id"
converged() {
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  control "$A" POST /sync "{\"instance\": \"$a_instance\"}" >/dev/null
  [ "$(head_of "$A" "$a_instance")" = "$(head_of "$B" "$b_instance")" ]
}
wait_for "A's and B's HEAD to converge" converged
a_catalog=$(catalog "$A" "$a_instance")
b_catalog=$(catalog "$B" "$b_instance")
summary='[.files | sort_by(.checksum)[] | [.checksum, .keywords, .inTrash]]'
[ "$(jq -c "$summary" <<<"$a_catalog")" = "$(jq -c "$summary" <<<"$b_catalog")" ] || fail "A's and B's catalogs differ"
for side in "$A $a_instance" "$B $b_instance"; do
  set -- $side
  has_keyword "$1" "$2" "$second" Sunrise >/dev/null || fail "$1 lacks A's keyword made apart"
  has_keyword "$1" "$2" "$third" Sunset >/dev/null || fail "$1 lacks B's keyword made apart"
done
keywords_last "The keywords made apart" "$first:Beach" "$second:Sunrise" "$third:Sunset"
head_file() { tail -c 128 "$1/.revs/HEAD"; }
[ "$(head_file "$a_dir")" = "$(head_file "$b_dir")" ] || fail "HEAD files differ: A $(head_file "$a_dir"), B $(head_file "$b_dir")"
[ "$(head_file "$a_dir")" = "$(head_of "$A" "$a_instance")" ] || fail "A's HEAD file is not its HEAD"

# The file deleted on A lies in B's "remotely-deleted" folder, whole.
set_aside=$(find "$b_dir" -path '*remotely-deleted*' -type f -name "$(basename "$deleted_path")")
[ -n "$set_aside" ] && [ "$(file_checksum "$set_aside")" = "$deleted" ] ||
  fail "the file deleted on A is not in B's remotely-deleted folder: $(find "$b_dir" -path '*remotely-deleted*')"
[ ! -e "$b_dir/$deleted_path" ] || fail "the file deleted on A stays at $deleted_path on B"

# The event renamed on A: B's folder has moved with it.
b_event=$(jq -c --arg e "$event_id" '.events[] | select(.event == $e)' <<<"$b_catalog")
[ "$(jq -r .path <<<"$b_event")" = "$new_event_path" ] || fail "B's event: $b_event"
[ "$(ls "$b_dir/$new_event_path" 2>/dev/null | grep -c JPG)" = 10 ] || fail "B's renamed event folder: $(ls "$b_dir/$new_event_path")"

# Every file B keeps outside the trash arrives, the sidecars of the keywords
# too, in its folder as it is now, before the peers stop: no fetch is cut
# short by the other's shutdown, and none makes the old event folder again.
holds_kept_files() {
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  [ "$(catalog "$B" "$b_instance" | jq '[.files[] | select(.missing and (.inTrash | not))] | length')" = 0 ]
}
wait_for "B holding every file outside the trash" holds_kept_files
check_b_files "at the end"
[ ! -e "$b_dir/$old_event_path" ] || fail "B's old event folder stays: $(ls -a "$b_dir/$old_event_path")"
[ -z "$(find "$b_dir" -name '*.tmp' -not -path '*/.revs/*')" ] || fail "temporary files left in B's library: $(find "$b_dir" -name '*.tmp')"

stop_peers "$a_pid" "$b_pid"
grep -E "\[(error|fatal)\]" "$work"/*.log && fail "errors in the logs"
finish "synchronisation apart: all checks passed"
