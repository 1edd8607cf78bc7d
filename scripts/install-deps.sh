#!/usr/bin/env bash
# Installs every Debian package the build and the tests need; quiet when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-context1.81-dev libboost-url1.81-dev libboost-stacktrace1.81-dev
  libssl-dev nlohmann-json3-dev libbson-dev libpugixml-dev libspdlog-dev libcli11-dev libzip-dev
  zlib1g-dev libutf8proc-dev libstemmer-dev
  liblcms2-dev libfreeimage-dev libturbojpeg0-dev libjpeg62-turbo-dev libjxl-dev libraw-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev libimage-exiftool-perl
  curl jq openssl iproute2 util-linux
  chromium chromium-driver
)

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
