# Shared by the test scripts that start quillo-web or test peers.

# True inside a network namespace made for the test (unshare -n): no link
# but loopback and the veth pair's ends, so nothing started here listens or
# beacons on the machine's interfaces.
in_test_network_namespace() {
  awk -F: 'NR > 2 { gsub(/ /, "", $1); if ($1 != "lo" && $1 != "qnear" && $1 != "qfar") bad = 1 } END { exit bad }' /proc/net/dev
}
