#!/usr/bin/env bash
# Two test peers with libraries folders in a network namespace of their own
# (loopback with multicast, nothing else): they pair, A makes a library from
# a few generated photos and invites B, B accepts and clones it (the same
# library id and HEAD, the files missing since a clone transfers none), then
# a keyword added on A reaches B when B synchronises.
set -u
binary="$1"
. "$(dirname "$0")/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
A=127.0.0.1:18111
B=127.0.0.1:18112


mkdir -p "$work/photos" "$work/a" "$work/b"
for n in 1 2 3; do write_jpeg "$work/photos/IMG_000$n.JPG" "photo number $n"; done

mkdir -p "$work/shared/trip"
printf 'notes of the trip\n' >"$work/shared/trip/notes.txt"
"$binary" --transient --libraries "$work/a/libraries" --share "$work/shared" --control "$A" >"$work/a.log" 2>&1 &
pids+=($!)
"$binary" --transient --libraries "$work/b/libraries" --jit-cache "$work/b/jit" --control "$B" >"$work/b.log" 2>&1 &
pids+=($!)
wait_for "peer A" https_port "$A"
wait_for "peer B" https_port "$B"
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")
b_https=127.0.0.1:$(peer_https_port "$B")

# Pairing: A asks, B accepts and shows the code, A types it.
pair_peers "$A" "$B" "$b_https"
wait_for "A listing B as connected" connected "$A" "$b_id"
wait_for "B listing A as connected" connected "$B" "$a_id"

# A's library from the photos.
created=$(control "$A" POST /libraries "{\"name\": \"Holiday\", \"photos\": \"$work/photos\"}")
library=$(jq -r .library <<<"$created")
a_instance=$(jq -r .instance <<<"$created")
[ "$(jq -r .files <<<"$created")" = 3 ] || fail "A's new library: $created"
[ -d "$work/a/libraries/Holiday" ] || fail "no library folder named after the library"
a_catalog=$(catalog "$A" "$a_instance")
[ "$(jq -r .fileCount <<<"$a_catalog")" = 3 ] || fail "A's catalog: $a_catalog"
[ "$(jq '[.files[] | select(.missing)] | length' <<<"$a_catalog")" = 0 ] || fail "A's files missing: $a_catalog"
a_head=$(jq -r .head <<<"$a_catalog")
[ "$(jq -r '.[0].head' <<<"$(control "$A" GET /libraries)")" = "$a_head" ] || fail "A's list and catalog differ in HEAD"

# A invites B once B shows as connected; B is asked and accepts.
wait_for "A's invitation sent" invitation_sent "$A" "$b_id" "$a_instance" Holiday
wait_for "B's invitation prompt" prompt_is "$B" invitationProvided
[ "$(control "$B" GET /prompt | jq -r .library)" = Holiday ] || fail "B's prompt: $(control "$B" GET /prompt)"
control "$B" POST /accept >/dev/null
wait_for "the invitation accepted" invitation_stage_is "$A" accepted
wait_for "B's clone" clone_ended "$B"
clones=$(control "$B" GET /clones)
[ "$(jq -r '.[0].state' <<<"$clones")" = done ] || fail "B's clone: $clones"
[ "$(jq -r '.[0].folder' <<<"$clones")" = "$work/b/libraries/Holiday" ] || fail "B's clone folder: $clones"

# B's library: A's library id and the HEAD A had at the clone (one naming B's new instance), A's files, all missing.
a_head=$(jq -r '.[0].result.sourceHead' <<<"$clones")
a_revisions=$(control "$B" POST /call "{\"device\": \"$a_id\", \"method\": \"libraries.revisions.getAll\", \"args\": {\"library_instance\": \"$a_instance\"}}" |
  jq -c 'def hex: "0123456789ABCDEF" as $d | $d[(. / 16 | floor):(. / 16 | floor) + 1] + $d[(. % 16):(. % 16) + 1];
         [.result[] | map(hex) | join("")]')
jq -e --arg h "$a_head" 'index([$h])' <<<"$a_revisions" >/dev/null || fail "A has no revision $a_head: $a_revisions"
b_libraries=$(control "$B" GET /libraries)
b_instance=$(jq -r --arg l "$library" '.[] | select(.library == $l) | .instance' <<<"$b_libraries")
[ -n "$b_instance" ] || fail "B holds no library with A's id: $b_libraries"
b_catalog=$(catalog "$B" "$b_instance")
[ "$(jq -r .library <<<"$b_catalog")" = "$library" ] || fail "B's library id: $b_catalog"
[ "$(jq -r .head <<<"$b_catalog")" = "$a_head" ] || fail "B's HEAD $(jq -r .head <<<"$b_catalog") is not A's $a_head"
[ "$(jq -c '[.files[].checksum] | sort' <<<"$b_catalog")" = "$(jq -c '[.files[].checksum] | sort' <<<"$a_catalog")" ] ||
  fail "B's files differ from A's: $b_catalog"
[ "$(jq '[.files[] | select(.missing | not)] | length' <<<"$b_catalog")" = 0 ] || fail "B's clone holds files: $b_catalog"
jq -e --arg i "$b_instance" '.[] | select(.instances | map(.id) | index($i))' <<<"$(control "$A" GET /libraries)" \
  >/dev/null || fail "A's library does not list B's instance"

# A keyword added on A reaches B when B synchronises.
checksum=$(jq -r '.files[0].checksum' <<<"$a_catalog")
keyword=$(control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$checksum\", \"keyword\": \"Beach\"}")
a_head2=$(jq -r .head <<<"$keyword")
[ -n "$a_head2" ] && [ "$a_head2" != "$a_head" ] || fail "the keyword made no new HEAD on A: $keyword"
[ "$(catalog "$A" "$a_instance" | jq -c --arg c "$checksum" '.files[] | select(.checksum == $c) | .keywords')" = '["Beach"]' ] ||
  fail "A's file lacks the keyword"
# A sidecar is no photo: a keyword for it is refused.
sidecar=$(catalog "$A" "$a_instance" | jq -r '.files[] | select(.path | ascii_downcase | endswith(".xmp")) | .checksum')
refused=$(control "$A" POST /keyword "{\"instance\": \"$a_instance\", \"checksum\": \"$sidecar\", \"keyword\": \"Dune\"}")
[ -n "$sidecar" ] && [ -z "$(jq -r '.head // empty' <<<"$refused" 2>/dev/null)" ] ||
  fail "a keyword for the sidecar $sidecar was taken: $refused"
synced=$(control "$B" POST /sync "{\"instance\": \"$b_instance\"}")
[ "$(jq -r .synchronized <<<"$synced")" -ge 1 ] 2>/dev/null || fail "B's synchronisation: $synced"
b_catalog=$(catalog "$B" "$b_instance")
[ "$(jq -c --arg c "$checksum" '.files[] | select(.checksum == $c) | .keywords' <<<"$b_catalog")" = '["Beach"]' ] ||
  fail "the keyword did not reach B: $b_catalog"
# B's own revisions since the clone make its HEAD a merge; A takes it over when it synchronises.
converged() {
  control "$A" POST /sync "{\"instance\": \"$a_instance\"}" >/dev/null
  a_catalog=$(catalog "$A" "$a_instance")
  b_catalog=$(catalog "$B" "$b_instance")
  [ "$(jq -r .head <<<"$b_catalog")" = "$(jq -r .head <<<"$a_catalog")" ] && return 0
  control "$B" POST /sync "{\"instance\": \"$b_instance\"}" >/dev/null
  return 1
}
wait_for "A's and B's HEAD to converge" converged
a_catalog=$(catalog "$A" "$a_instance")
b_catalog=$(catalog "$B" "$b_instance")
[ "$(jq -c '.files | sort_by(.checksum) | map([.checksum, .keywords])' <<<"$a_catalog")" = \
  "$(jq -c '.files | sort_by(.checksum) | map([.checksum, .keywords])' <<<"$b_catalog")" ] || fail "A's and B's catalogs differ"

# B reads a file it does not hold through its quillo-file handler: fetched from A, checksum and size as A's.
url=$(jq -r --arg c "$checksum" '.files[] | select(.checksum == $c) | .url' <<<"$b_catalog")
case "$url" in quillo-file://*) ;; *) fail "B's file has no quillo-file URL: $url" ;; esac
read_b=$(control "$B" POST /read "{\"url\": \"$url\"}")
[ "$(jq -r .checksum <<<"$read_b")" = "$checksum" ] || fail "B's read of $url: $read_b"
a_path=$(jq -r --arg c "$checksum" '.files[] | select(.checksum == $c) | .path' <<<"$a_catalog")
[ "$(jq -r .size <<<"$read_b")" = "$(stat -c %s "$work/a/libraries/Holiday/$a_path")" ] || fail "B's read size: $read_b"
[ -n "$(ls -A "$work/b/jit" 2>/dev/null)" ] || fail "B's just-in-time cache holds nothing"
missing=$(control "$B" POST /read "{\"url\": \"${url%/*}/$(printf '0%.0s' $(seq 1 56)).jpg\"}")
[ "$(jq -r .ok <<<"$missing")" = false ] || fail "a quillo-file URL nobody holds was read: $missing"

# Catalog edits: a storage limit, a library kept inactive and active again, a file deleted.
limited=$(control "$B" POST /storage-limit "{\"instance\": \"$b_instance\", \"mode\": \"size\", \"bytes\": 1000}")
[ "$(jq -r --arg i "$b_instance" '.[] | select(.instance == $i) | .instances[] | select(.own) | .limit' <<<"$(control "$B" GET /libraries)")" = 2 ] ||
  fail "B's storage limit: $limited"
control "$B" POST /inactive "{\"instance\": \"$b_instance\", \"inactive\": true}" >/dev/null
[ "$(control "$B" GET /libraries | jq -r --arg i "$b_instance" '.[] | select(.instance == $i) | .active')" = false ] ||
  fail "B's library still active"
control "$B" POST /inactive "{\"instance\": \"$b_instance\", \"inactive\": false}" >/dev/null
[ "$(control "$B" GET /libraries | jq -r --arg i "$b_instance" '.[] | select(.instance == $i) | .active')" = true ] ||
  fail "B's library not active again"
deleted=$(jq -r '.files[1].checksum' <<<"$a_catalog")
control "$A" POST /delete "{\"instance\": \"$a_instance\", \"checksum\": \"$deleted\"}" >/dev/null
a_after=$(catalog "$A" "$a_instance")
trashed=$(jq -c --arg c "$deleted" '.files[] | select(.checksum == $c)' <<<"$a_after")
[ "$(jq -r .inTrash <<<"$trashed")" = true ] || fail "the deleted file is not in A's library trash: $a_after"
[ -f "$work/a/libraries/Holiday/$(jq -r .path <<<"$trashed")" ] || fail "the deleted photo is not in the trash folder: $trashed"
[ "$(jq '[.files[] | select(.inTrash)] | length' <<<"$a_after")" = 1 ] || fail "A's catalog after the deletion: $a_after"

# A shares a folder: B lists and reads it through quillo-sync URLs; what lies outside is refused.
features=$(control "$B" GET /devices | jq -c --arg id "$a_id" '.[] | select(.id == $id) | .features')
[ "$features" = '["sync","browse"]' ] || fail "A's announced features: $features"
listed=$(control "$B" POST /list "{\"url\": \"quillo-sync://$a_id$work/shared/trip/\"}")
[ "$(jq -c '[.entries[].name]' <<<"$listed")" = '["notes.txt"]' ] || fail "B's listing of A's share: $listed"
read_share=$(control "$B" POST /read "{\"url\": \"quillo-sync://$a_id$work/shared/trip/notes.txt\"}")
expected=$(file_checksum "$work/shared/trip/notes.txt")
[ "$(jq -r .checksum <<<"$read_share")" = "$expected" ] || fail "B's read of A's shared file: $read_share"
[ "$(jq -r .size <<<"$read_share")" = 18 ] || fail "B's read size of A's shared file: $read_share"
for outside in "$work/photos/" "$work/shared/../photos/"; do
  refused=$(control "$B" POST /list "{\"url\": \"quillo-sync://$a_id$outside\"}")
  [ "$(jq -r '.entries | length' <<<"$refused")" = 0 ] || fail "B listed $outside outside A's share: $refused"
done
refused=$(control "$B" POST /read "{\"url\": \"quillo-sync://$a_id$work/photos/IMG_0001.JPG\"}")
[ "$(jq -r .ok <<<"$refused")" = false ] || fail "B read a file outside A's share: $refused"

stop_peers "${pids[@]}"
pids=()
for lock in "$work"/a/libraries/*/.lock "$work"/b/libraries/*/.lock; do
  [ -e "$lock" ] && fail "library lock left behind: $lock"
done

grep -E "\[(error|fatal)\]" "$work"/*.log && fail "errors in the logs"
finish "peer libraries end to end: all checks passed"
