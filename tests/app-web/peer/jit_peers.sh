#!/usr/bin/env bash
# Files held elsewhere, between two test peers in a network namespace of
# their own (loopback with multicast, nothing else). A makes a library of
# large generated photos and invites B; B's clone holds none of them, and
# B reads every one through its just-in-time cache (a small byte limit):
# the checksums are A's, and the cache folder, downloads in flight
# included, stays within its limit while 500 MB pass through it. A byte
# flipped in A's copy of a photo is refused by B's cache, which keeps no
# entry and no temporary file of it. Then B browses
# a folder A shares through quillo-sync URLs: a symbolic link leading out
# of it and encoded separators are refused.
set -u
binary="$1"
. "$(dirname "$0")/peer_control.sh"
enter_namespaces QUILLO_PEER_NETNS "$@"
start_work
# The cache watcher below stops at exit too.
trap 'touch "$work/fetches.done"; cleanup' EXIT
A=127.0.0.1:18121
B=127.0.0.1:18122
photo_count=10
photo_mib=50
limit=120000000
jit="$work/b/jit"

# Comment segments of 65,537 bytes, random content, about photo_mib MiB in all.
mkdir -p "$work/photos" "$work/a" "$work/b"
{ printf '\xff\xfe\xff\xff'; head -c 65533 /dev/urandom; } >"$work/segment"
for _ in $(seq 1 $((photo_mib * 16))); do cat "$work/segment"; done >"$work/filler"
for n in $(seq 1 $photo_count); do write_jpeg "$work/photos/IMG_$(printf %04d "$n").JPG" "large photo $n" "$work/filler"; done
rm "$work/segment" "$work/filler"

# A shares a folder holding links out of it; B browses it.
mkdir -p "$work/shared/trip" "$work/outside"
printf 'notes of the trip\n' >"$work/shared/trip/notes.txt"
printf 'not shared\n' >"$work/outside/secret.txt"
ln -s "$work/outside/secret.txt" "$work/shared/trip/away.txt"
ln -s "$work/outside" "$work/shared/out"

# Each peer's temporary files go in a folder of its own, empty again once it ended.
mkdir -p "$work/a/tmp" "$work/b/tmp"
TMPDIR="$work/a/tmp" "$binary" --transient --libraries "$work/a/libraries" --share "$work/shared" --control "$A" \
  >"$work/a.log" 2>&1 &
pids+=($!)
TMPDIR="$work/b/tmp" "$binary" --transient --libraries "$work/b/libraries" --jit-cache "$jit" --jit-cache-limit "$limit" \
  --control "$B" >"$work/b.log" 2>&1 &
pids+=($!)
connect_peers "$A" "$B" 127.0.0.1
a_id=$(peer_id "$A")
b_id=$(peer_id "$B")

# A's library of large photos, then the photos' folder goes (the library holds copies).
created=$(control "$A" POST /libraries "{\"name\": \"Large\", \"photos\": \"$work/photos\"}")
a_instance=$(jq -r .instance <<<"$created")
[ "$(jq -r .files <<<"$created")" = $photo_count ] || fail "A's new library: $created"
rm -rf "$work/photos"
a_catalog=$(catalog "$A" "$a_instance")

# A byte flipped in A's copy of one photo once the catalog holds its
# checksum, the photo's size and time kept.
flipped=$(jq -r '.files[0].checksum' <<<"$a_catalog")
photo="$work/a/libraries/Large/$(jq -r '.files[0].path' <<<"$a_catalog")"
touch -r "$photo" "$work/stamp"
byte=$(od -An -tu1 -j 1000000 -N1 "$photo" | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 1)))" | dd of="$photo" bs=1 seek=1000000 conv=notrunc status=none
touch -r "$work/stamp" "$photo"
[ "$(file_checksum "$photo")" != "$flipped" ] || fail "no byte flipped in $photo"

# A invites B; B accepts and clones, every file missing.
wait_for "A's invitation sent" invitation_sent "$A" "$b_id" "$a_instance" Large
wait_for "B's invitation prompt" prompt_is "$B" invitationProvided

# What the folder holds: the copies and a download in flight beside them
# under a decimal name. A download renamed into place while the folder is
# walked is seen under both names, so each file counts once, by its inode.
cache_bytes() {
  find "$jit" -type f -printf '%i %s\n' 2>/dev/null |
    awk '!($1 in size) || $2 > size[$1] { size[$1] = $2 } END { for (i in size) total += size[i]; print total + 0 }'
}
temporaries() { find "$jit" -maxdepth 1 -type f; }
# The most the cache holds while B fetches, sampled until told to stop.
watch_cache() {
  local most=0 now
  while [ ! -e "$work/fetches.done" ]; do
    now=$(cache_bytes)
    [ "$now" -gt "$most" ] && most=$now && echo "$most" >"$work/cache.most"
    sleep 0.05
  done
}
watch_cache &
watcher=$!

control "$B" POST /accept >/dev/null
wait_for "B's clone" clone_ended "$B"
clones=$(control "$B" GET /clones)
[ "$(jq -r '.[0].state' <<<"$clones")" = done ] || fail "B's clone: $clones"
b_instance=$(control "$B" GET /libraries | jq -r --arg l "$(jq -r .library <<<"$created")" '.[] | select(.library == $l) | .instance')
[ -n "$b_instance" ] || fail "B holds no clone of A's library"

# B's storage rules (limit none) keep every file here, for its own instance
# and A's: B's missing-file fetcher fills the library through the cache,
# while B reads every file through its quillo-file URL. Both get A's
# checksums, except for the flipped photo, which is refused.
for target in "" ", \"target\": \"$a_instance\""; do
  limited=$(control "$B" POST /storage-limit "{\"instance\": \"$b_instance\"$target, \"mode\": \"none\"}")
  [ -n "$(jq -r .head <<<"$limited")" ] || fail "B's storage limit ($target): $limited"
done
[ "$(control "$B" GET /libraries | jq -c --arg i "$b_instance" '[.[] | select(.instance == $i) | .instances[].limit]')" = '[0,0]' ] ||
  fail "B's storage limits: $(control "$B" GET /libraries)"
b_catalog=$(catalog "$B" "$b_instance")
[ "$(jq -r '[.files[].checksum] | sort | join(",")' <<<"$b_catalog")" = \
  "$(jq -r '[.files[].checksum] | sort | join(",")' <<<"$a_catalog")" ] || fail "B's catalog differs from A's"
for url in $(jq -r '.files[].url' <<<"$b_catalog"); do
  checksum=$(jq -r --arg u "$url" '.files[] | select(.url == $u) | .checksum' <<<"$b_catalog")
  read_b=$(control "$B" POST /read "{\"url\": \"$url\"}")
  if [ "$checksum" = "$flipped" ]; then
    [ "$(jq -r .ok <<<"$read_b")" = false ] || fail "B read the photo whose byte was flipped: $read_b"
    continue
  fi
  [ "$(jq -r .checksum <<<"$read_b")" = "$checksum" ] || fail "B's read of $url: $read_b"
  [ "$(jq -r .size <<<"$read_b")" -gt $((photo_mib << 20)) ] 2>/dev/null || fail "B's read size of $url: $read_b"
  held=$(cache_bytes)
  [ "$held" -le $limit ] || fail "B's cache holds $held bytes after reading $url, more than $limit"
done
only_flipped_missing() {
  catalog "$B" "$b_instance" | jq -e --arg c "$flipped" '[.files[] | select(.missing) | .checksum] == [$c]'
}
wait_for "B's library filled but for the flipped photo" only_flipped_missing
touch "$work/fetches.done"
wait "$watcher"
most=$(cat "$work/cache.most" 2>/dev/null || echo 0)
[ "$most" -gt 0 ] && [ "$most" -le $limit ] || fail "B's cache held at most $most bytes while fetching, the limit is $limit"

# B's copies are A's files; the flipped photo left no entry and no temporary file.
b_catalog=$(catalog "$B" "$b_instance")
for path in $(jq -r --arg c "$flipped" '.files[] | select(.checksum != $c) | .path | @base64' <<<"$b_catalog"); do
  path=$(base64 -d <<<"$path")
  expected=$(jq -r --arg p "$path" '.files[] | select(.path == $p) | .checksum' <<<"$b_catalog")
  [ "$(file_checksum "$work/b/libraries/Large/$path")" = "$expected" ] ||
    fail "B's copy of $path is not A's file"
done
grep -q "Downloaded file checksum mismatch" "$work/b.log" || fail "B's cache did not refuse the flipped byte"
[ -z "$(find "$jit" -iname "$flipped")" ] || fail "B's cache keeps an entry of the flipped photo"
# The fetcher tries the flipped photo again now and then; each try ends
# without leaving its temporary file behind.
no_temporaries() { [ -z "$(temporaries)" ]; }
wait_for "B's cache without temporary files" no_temporaries
[ "$(cache_bytes)" -le $limit ] || fail "B's cache holds $(cache_bytes) bytes, more than $limit"

# B browses A's share: the file is read, what leads out of the share is refused.
share="quillo-sync://$a_id$work/shared"
listed=$(control "$B" POST /list "{\"url\": \"$share/trip/\"}")
[ "$(jq -c '[.entries[].name]' <<<"$listed")" = '["notes.txt"]' ] || fail "B's listing of A's share: $listed"
read_share=$(control "$B" POST /read "{\"url\": \"$share/trip/notes.txt\"}")
[ "$(jq -r .size <<<"$read_share")" = 18 ] || fail "B's read of A's shared file: $read_share"
for outside in /trip/away.txt /out/secret.txt /trip%2Fnotes.txt %2F..%2Foutside/secret.txt /trip/%2E%2E/%2E%2E/outside/secret.txt \
  /trip/..%2F..%2Foutside/secret.txt; do
  refused=$(control "$B" POST /read "{\"url\": \"$share$outside\"}")
  [ "$(jq -r .ok <<<"$refused")" = false ] || fail "B read $share$outside: $refused"
done
for outside in /out/ /trip%2F /out%2F; do
  refused=$(control "$B" POST /list "{\"url\": \"$share$outside\"}")
  [ "$(jq -r '.entries | length' <<<"$refused")" = 0 ] || fail "B listed $share$outside: $refused"
done

stop_peers "${pids[@]}"
pids=()
for side in a b; do
  [ -z "$(ls -A "$work/$side/tmp")" ] || fail "peer ${side^^} left temporary files: $(find "$work/$side/tmp" -mindepth 1 -printf "%P %s\n")"
done

# The one error expected: the cache's refusal of the flipped photo.
grep -E "\[(error|fatal)\]" "$work"/*.log | grep -v "Failed to add file to JIT cache" && fail "errors in the logs"
finish "files held elsewhere, between two peers: all checks passed (the cache folder held at most $most bytes)"
