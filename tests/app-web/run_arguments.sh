#!/usr/bin/env bash
# Checks that options given to scripts/run.sh replace its defaults, whatever their spelling.
set -u
source "$1/scripts/lib/server-arguments.sh"
failures=0

# user arguments | expected server arguments (words without spaces)
cases=(
  "|--public-dir P --bind-address B"
  "--help|--public-dir P --bind-address B --help"
  "-b 0.0.0.0:8080|--public-dir P -b 0.0.0.0:8080"
  "-b0.0.0.0:8080|--public-dir P -b0.0.0.0:8080"
  "--bind-address 0.0.0.0:8080|--public-dir P --bind-address 0.0.0.0:8080"
  "--bind-address=0.0.0.0:8080|--public-dir P --bind-address=0.0.0.0:8080"
  "-p /srv/www|--bind-address B -p /srv/www"
  "-p/srv/www|--bind-address B -p/srv/www"
  "--public-dir /srv/www|--bind-address B --public-dir /srv/www"
  "--public-dir=/srv/www|--bind-address B --public-dir=/srv/www"
  "-p /srv/www -b [::1]:80|-p /srv/www -b [::1]:80"
  "--bind-address-x 1|--public-dir P --bind-address B --bind-address-x 1"
  "--publicdir /x|--public-dir P --bind-address B --publicdir /x"
  "-- -b 1|--public-dir P --bind-address B -- -b 1"
)

for entry in "${cases[@]}"; do
  read -r -a given <<<"${entry%%|*}"
  server_arguments P B "${given[@]}"
  actual="${server_args[*]}"
  expected="${entry#*|}"
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: run.sh ${entry%%|*}: got '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done

# A value with a space stays one argument.
server_arguments P B -p "/srv/my www"
[ "${#server_args[@]}" -eq 4 ] && [ "${server_args[3]}" = "/srv/my www" ] ||
  { echo "FAIL: a value with a space was split: ${server_args[*]}"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "run.sh argument checks passed"
