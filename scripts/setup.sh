#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: apt-get runs only when a
# package is missing, so a warm machine pays nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-declarative-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev
  libcurl4-openssl-dev libcpp-httplib-dev zlib1g-dev libbrotli-dev libssl-dev openssl ca-certificates
  libinih-dev libidn2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-wqy-microhei xvfb xauth xdotool xclip tinyproxy microsocks curl python3
  dpkg-dev lintian desktop-file-utils librsvg2-bin file
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
