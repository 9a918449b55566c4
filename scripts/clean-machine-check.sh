#!/usr/bin/env bash
# Proves that the project sets itself up where nothing was installed by hand:
# makes a bare Debian 12 (bookworm) system in a folder with debootstrap,
# puts a fresh clone of this checkout's HEAD in it, and runs there, as root
# and with CI=true as CI does,
#   scripts/install-deps.sh, then ./run test, then ./run sanitize
# or, with --ci, .ci/run pinned to two cores (taskset -c CORES) and timed.
#
#   scripts/clean-machine-check.sh [--ci] [--cores LIST] [--keep] [FOLDER]
#
# FOLDER (default build-clean-machine/ in the checkout) holds the system; an
# existing one is reused for its Debian base only: the clone and everything
# installed in it are made anew each run, from a copy of the bare base kept
# beside it. --keep leaves the system in place after the run (for a look
# inside with chroot); otherwise it is removed when the run ends.
# Needs root (debootstrap and chroot), the network to Debian's mirror, and
# some 15 GB of disk. Prints what ran, its output, and the time each step
# took; exits with the status of the first step that failed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

usage() {
  echo "usage: $(basename "$0") [--ci] [--cores LIST] [--keep] [FOLDER]" >&2
  echo "  --ci          run .ci/run pinned to the cores of --cores (default 0,1) instead of the three steps" >&2
  echo "  --cores LIST  the cores for --ci, as taskset -c takes them" >&2
  echo "  --keep        leave the system in FOLDER after the run" >&2
}

ci=0
keep=0
cores="0,1"
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1 ;;
    --keep) keep=1 ;;
    --cores)
      [ $# -ge 2 ] || { usage; exit 2; }
      cores="$2"
      shift
      ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "$(basename "$0"): unknown option $1" >&2; usage; exit 2 ;;
    *)
      [ -z "$folder" ] || { usage; exit 2; }
      folder="$1"
      ;;
  esac
  shift
done
folder="${folder:-$here/build-clean-machine}"

if [ "$(id -u)" -ne 0 ]; then
  echo "$(basename "$0"): needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

base="$folder/base"
root="$folder/root"
mkdir -p "$folder"

# The bare system is made once and copied for each run, so that a run never
# sees what an earlier one installed.
if ! [ -x "$base/bin/bash" ]; then
  echo "== debootstrap bookworm into $base"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$folder/debootstrap.log" 2>&1 || {
    tail -n 20 "$folder/debootstrap.log" >&2
    exit 1
  }
fi

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  if [ "$keep" -eq 0 ]; then rm -rf "$root"; fi
}
trap cleanup EXIT

umount_all_under() {
  # A run that was killed may have left its mounts behind.
  local m
  for m in $(awk -v r="$1" '$2 ~ "^"r {print $2}' /proc/mounts | sort -r); do
    umount -l "$m" 2>/dev/null || true
  done
}
umount_all_under "$root"
rm -rf "$root"
echo "== a fresh copy of the bare system in $root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
for m in proc sys dev dev/pts; do
  mkdir -p "$root/$m"
  case "$m" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    dev) mount --bind /dev "$root/dev" ;;
    dev/pts) mount -t devpts devpts "$root/dev/pts" ;;
  esac
  mounted+=("$root/$m")
done
mount -t tmpfs -o size=8g,mode=1777 tmpfs "$root/tmp"
mounted+=("$root/tmp")
mkdir -p "$root/dev/shm"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
mounted+=("$root/dev/shm")

echo "== a fresh clone of $(git -C "$here" rev-parse --short HEAD) in /src"
git clone -q --no-local "$here" "$root/src"
# .ci/run finds the shared notes beside the clone, as CI lays them.
if [ -d "$here/../shared" ]; then cp -a "$here/../shared" "$root/shared"; fi

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 CI=true \
    TERM=dumb bash -c "cd /src && $1"
}

step() {
  local name="$1" command="$2" start end status
  echo "== $name"
  start=$(date +%s)
  set +e
  in_root "$command" </dev/null
  status=$?
  set -e
  end=$(date +%s)
  echo "== $name: exit $status after $((end - start)) s"
  return "$status"
}

if [ "$ci" -eq 1 ]; then
  # Everything inside the limit: .ci/run installs what it needs itself.
  step ".ci/run on cores $cores" "taskset -c $cores bash .ci/run"
else
  step "scripts/install-deps.sh" "scripts/install-deps.sh"
  step "./run test" "./run test"
  step "./run sanitize" "./run sanitize"
fi
