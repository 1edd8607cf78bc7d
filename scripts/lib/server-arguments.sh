# Sourced by scripts/run.sh: the server's command line from the run script's
# defaults and the user's arguments. An option the user gives, in any of its
# spellings, replaces the default for it.

# server_arguments PUBLIC_DIR BIND_ADDRESS [USER ARGUMENTS...]
# Sets the array server_args.
server_arguments() {
  local public_dir=$1 bind_address=$2
  shift 2
  local give_public_dir=1 give_bind_address=1 arg
  for arg in "$@"; do
    case "$arg" in
      --) break ;;
      -p | -p?* | --public-dir | --public-dir=*) give_public_dir=0 ;;
      -b | -b?* | --bind-address | --bind-address=*) give_bind_address=0 ;;
    esac
  done
  server_args=()
  if [ "$give_public_dir" -eq 1 ]; then server_args+=(--public-dir "$public_dir"); fi
  if [ "$give_bind_address" -eq 1 ]; then server_args+=(--bind-address "$bind_address"); fi
  server_args+=("$@")
}
