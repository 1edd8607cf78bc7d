#!/usr/bin/env bash
# Installs the missing Debian packages; quiet when all are there.
#   scripts/install-deps.sh         what building and running the server needs
#   scripts/install-deps.sh --test  that, and what the tests and benchmarks need
#   scripts/install-deps.sh --fuzz  that, and clang with libFuzzer and the sanitizers
# With --list it prints the chosen packages, one a line, and installs nothing.
set -euo pipefail

# Building and running the server.
packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-context1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libssl-dev nlohmann-json3-dev libbson-dev libpugixml-dev libspdlog-dev libcli11-dev libzip-dev
  zlib1g-dev libutf8proc-dev libstemmer-dev
  liblcms2-dev libfreeimage-dev libturbojpeg0-dev libjpeg62-turbo-dev libjxl-dev libraw-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  util-linux
)

# The tests, the benchmarks and the tools that play the other device or the browser.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl libxml2-utils
  curl jq openssl iproute2 python3
  chromium chromium-driver
  clang-14
)

# The libFuzzer harnesses (scripts/fuzz-build.sh).
fuzz_packages=(clang-14 libclang-rt-14-dev)

list=false
for argument in "$@"; do
  case "$argument" in
    --test) packages+=("${test_packages[@]}") ;;
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    --list) list=true ;;
    *)
      echo "Usage: $0 [--test] [--fuzz] [--list]" >&2
      exit 2
      ;;
  esac
done
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages (this takes a few minutes): ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
