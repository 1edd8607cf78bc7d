# Shared by the test-peer scripts: calls to a peer's control endpoint and
# waiting for a condition. The script sets "work", the folder of the logs.

show_logs() { for log in "$work"/*.log; do echo "== $log"; cat "$log"; done; }

control() { # peer method path [body]
  if [ $# -ge 4 ]; then
    curl -sS --max-time 60 -X "$2" -H 'Content-Type: application/json' -d "$4" "http://$1$3"
  else
    curl -sS --max-time 60 -X "$2" "http://$1$3"
  fi
}

wait_for() { # description command...: retries for up to 30 seconds
  local what=$1; shift
  for _ in $(seq 1 150); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  echo "FAIL: timed out waiting for $what"
  show_logs
  exit 1
}
