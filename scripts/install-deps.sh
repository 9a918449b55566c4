#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is already there it prints nothing and exits 0.
set -euo pipefail

packages=(
  g++ cmake make pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libfbclient2 firebird-dev
  firebird3.0-server-core firebird3.0-server firebird3.0-utils
  libcurl4-openssl-dev zlib1g-dev libpugixml-dev libcpp-httplib-dev libssl-dev
  fonts-liberation fontconfig
  tinyproxy poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The server package asks for a SYSDBA password and starts a system service;
# the project never uses that service (tests run their own private server).
echo "firebird3.0-server shared/firebird/enabled boolean false" | $sudo debconf-set-selections 2>/dev/null || true
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password masterkey-unused" | $sudo debconf-set-selections 2>/dev/null || true
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
