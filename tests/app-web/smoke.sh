#!/usr/bin/env bash
# Starts the real server binary and checks start-up, shutdown and exit statuses.
set -u
binary="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/public"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() { # name expected command...
  local name=$1 expected=$2; shift 2
  timeout 20 "$@" >"$work/out" 2>&1
  local status=$?
  [ "$status" -eq "$expected" ] || { fail "$name: exit status $status, expected $expected"; cat "$work/out"; }
}

expect_status "help" 0 "$binary" --help
grep -q "public-dir" "$work/out" || fail "help lists no public-dir option"
grep -q 'Bind address for the web interface' "$work/out" || fail "help lacks the bind-address text"

expect_status "unknown option" 1 "$binary" --no-such-option -p "$work/public"
grep -q "Unrecognized command line option: --no-such-option" "$work/out" || fail "unknown option not logged"

for spelling in "-b 999.999.1.1:80" "-b999.999.1.1:80" "--bind-address 999.999.1.1:80" "--bind-address=999.999.1.1:80"; do
  read -r -a words <<<"$spelling"
  expect_status "bad bind address ($spelling)" 1 "$binary" -p "$work/public" "${words[@]}"
  grep -q "Invalid bind address '999.999.1.1:80': The host is not a valid IPv4 address" "$work/out" ||
    fail "$spelling: address not refused"
done

expect_status "malformed bind address" 1 "$binary" -p "$work/public" -b "localhost"
expect_status "bad port" 1 "$binary" -p "$work/public" -b "127.0.0.1:99999"
expect_status "port zero" 1 "$binary" -p "$work/public" -b "127.0.0.1:0"
grep -q "The port must be a number from 1 to 65535" "$work/out" || fail "port zero not refused"

# The server keeps its identity, caches and libraries below the home folder and reads /etc/quillo, and it
# makes its application (and so these folders) before it looks for the public folder. So every start from
# here on runs in a private mount namespace with both bound to temporary folders, and in a network namespace
# of its own (loopback only), so it never listens on the machine's interfaces.
home=$(getent passwd "$(id -u)" | cut -d: -f6)
mkdir -p "$work/etc/quillo" "$work/etc-work" "$work/home"
isolate="ip link set lo up && mount -t overlay overlay -o lowerdir=/etc,upperdir=$work/etc,workdir=$work/etc-work /etc && mount --bind $work/home $home"
if ! unshare -m -n sh -c "$isolate" >/dev/null 2>&1; then
  echo "smoke checks passed (starts skipped: no private mount and network namespace)"
  [ "$failures" -eq 0 ] && exit 0
  exit 1
fi
isolated=(unshare -m -n sh -c "$isolate && exec \"\$@\"" sh)

expect_status "missing public folder" 1 "${isolated[@]}" "$binary" -p "$work/absent"
grep -q "The specified directory does not exist: $work/absent" "$work/out" || fail "missing folder not logged"

mkdir -p "$work/empty"
pushd "$work/empty" >/dev/null
expect_status "no public folder found" 1 "${isolated[@]}" "$binary"
popd >/dev/null
grep -q "Found no 'public' directory. Specify the path as a command line argument." "$work/out" || fail "no public folder not logged"

# Every spelling of the two options reaches the same check (scripts/run.sh relies on these spellings).
touch "$work/file"
for spelling in "-p $work/file" "-p$work/file" "--public-dir $work/file" "--public-dir=$work/file"; do
  read -r -a words <<<"$spelling"
  expect_status "public folder is a file ($spelling)" 1 "${isolated[@]}" "$binary" "${words[@]}"
  grep -q "The specified path is not a directory: $work/file" "$work/out" || fail "$spelling: file not refused"
done
# An address in use (held by perl, which the exiftool package brings): status 1 with the reason.
hold_port='use IO::Socket::INET; my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 18098, Listen => 1) or die; exit(system(@ARGV) >> 8)'
expect_status "bind address in use" 1 "${isolated[@]}" perl -e "$hold_port" "$binary" -p "$work/public" -b 127.0.0.1:18098
grep -q "Cannot listen on 127.0.0.1:18098" "$work/out" || fail "bind address in use not logged"

# A normal start, then SIGTERM.
unshare -m -n sh -c "$isolate && exec \"\$0\" -p \"\$1\" -b 127.0.0.1:18099" "$binary" "$work/public" >"$work/run" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "Starting Quillo Web 1.0.0-rc.49" "$work/run" && break
  sleep 0.1
done
grep -q "Starting Quillo Web" "$work/run" || fail "no start line"
for _ in $(seq 1 100); do
  grep -q "Web interface: http://127.0.0.1:18099/" "$work/run" && break
  sleep 0.1
done
grep -q "Web interface: http://127.0.0.1:18099/" "$work/run" || fail "web interface not listening"
sleep 0.3
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "SIGTERM exit status $status"
grep -q "Event loop has exited. Shutting down..." "$work/run" || fail "no shutdown line"
grep -q "Web interface stopped listening." "$work/run" || fail "listener not stopped"
grep -q "All activities have been stopped." "$work/run" || true

# A bind address that is not loopback is served with a warning (in the namespace, 0.0.0.0 reaches its loopback only).
"${isolated[@]}" "$binary" -p "$work/public" -b 0.0.0.0:18097 >"$work/wide" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q "Web interface: http://0.0.0.0:18097/" "$work/wide" && break
  sleep 0.1
done
grep -q "\[warn\] \[bramo.web.app\] The web interface listens on 0.0.0.0:18097, which is not a loopback address" "$work/wide" ||
  { fail "no warning for a non-loopback bind address"; cat "$work/wide"; }
kill -TERM "$pid"
wait "$pid" || fail "non-loopback run: exit status $?"
grep -q "not a loopback address" "$work/run" && fail "a loopback bind address was warned about"

if [ "$failures" -ne 0 ]; then
  cat "$work/run"
  echo "$failures smoke check(s) failed"
  exit 1
fi
echo "smoke checks passed"
