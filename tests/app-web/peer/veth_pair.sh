# Shared by the test-peer scripts: a second network namespace joined to the
# script's own by a veth pair, each side routing by default through it.
# The script runs inside a namespace made for the test and sets "pids".
#   far_namespace           makes the far side; sets far_pid
#   in_far command...       runs a command in the far namespace
#   link_down / link_up     breaks and mends the link (both ends)
near_ip=10.77.0.1
far_ip=10.77.0.2

far_namespace() {
  unshare -n sleep infinity &
  far_pid=$!
  pids+=("$far_pid")
  local tries=0
  while [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/$far_pid/ns/net 2>/dev/null)" ] || [ ! -e /proc/$far_pid/ns/net ]; do
    tries=$((tries + 1)); [ $tries -gt 100 ] && { echo "FAIL: no far namespace"; return 1; }
    sleep 0.05
  done
  ip link add qnear type veth peer name qfar netns "$far_pid" || return 1
  ip addr add "$near_ip/24" dev qnear && ip link set qnear up && ip link set qnear multicast on || return 1
  ip route add default dev qnear 2>/dev/null || true
  in_far ip link set lo up && in_far ip link set lo multicast on || return 1
  in_far ip addr add "$far_ip/24" dev qfar && in_far ip link set qfar up && in_far ip link set qfar multicast on || return 1
  in_far ip route add default dev qfar || return 1
}

in_far() { nsenter -t "$far_pid" -n "$@"; }

link_down() { ip link set qnear down; in_far ip link set qfar down; }

link_up() {
  ip link set qnear up && in_far ip link set qfar up || return 1
  ip route replace default dev qnear 2>/dev/null || true
  in_far ip route replace default dev qfar
}
