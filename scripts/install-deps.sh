#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: when everything is already there it prints nothing and exits 0.
set -euo pipefail

usage() {
  echo "usage: $(basename "$0")"
  echo "  installs the Debian packages the project needs (apt-get, with sudo when not root);"
  echo "  prints nothing when they are all there"
}
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
  esac
done
for arg in "$@"; do
  case "$arg" in
    -*) echo "$(basename "$0"): unknown option $arg" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $# -ne 0 ]; then usage >&2; exit 2; fi

packages=(
  g++ cmake make pkg-config clang
  # the fuzz targets and the sanitizer runtimes of clang (not pulled in by
  # clang without its recommendations)
  libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  qt6-translations-l10n
  libfbclient2 firebird-dev
  firebird3.0-server-core firebird3.0-server firebird3.0-utils
  libcurl4-openssl-dev zlib1g-dev libpugixml-dev libcpp-httplib-dev libssl-dev
  fonts-liberation fontconfig
  tinyproxy poppler-utils nginx openssl
  dpkg-dev file lintian
  libboost-dev python3-prometheus-client
  # the gateway package's log rotation (tested with logrotate itself), and a
  # load for running the suites repeatedly on a busy machine
  logrotate stress-ng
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
# The server package asks for a SYSDBA password for the system's own
# service, which the project never uses (tests run a private server): give it
# a random one that nobody needs to know.
sysdba="$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)"
echo "firebird3.0-server shared/firebird/enabled boolean false" | $sudo debconf-set-selections 2>/dev/null || true
echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $sysdba" | $sudo debconf-set-selections 2>/dev/null || true
unset sysdba
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
