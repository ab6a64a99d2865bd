#!/usr/bin/env bash
# The Debian package on a fresh Debian 12, as a new user gets it: debootstrap
# makes a clean root, apt-get installs the package there (without its
# recommendations, so without Qt), and the README's "Quick start with the
# Debian package" runs with the installed programs only; then what a quiet
# machine must still do without Qt, and what the package must hold.
#   scripts/deb-test.sh [--build-dir DIR] [--deb FILE]
# DIR (default build/) is a built tree the package is made from with cpack,
# unless --deb names one. Needs root (debootstrap, chroot) and the Debian
# archive; without either it is skipped with the reason (exit code 77). The
# base root is made once a day and kept in /var/cache/velmora-deb-test
# (VELMORA_DEB_TEST_CACHE), with the packages apt downloads.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build_dir=build
deb=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --deb) deb=$2; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--deb FILE]" >&2; exit 2 ;;
  esac
done

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

suite=bookworm
mirror=${VELMORA_DEB_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (scripts/install-deps.sh installs it)"
wget -q --spider --timeout=15 "$mirror/dists/$suite/Release" || skip "the Debian archive $mirror cannot be reached"

work=$(mktemp -d /tmp/velmora-deb-test.XXXXXX)
root="$work/root"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true; done
  # Never delete through a mount that is still there.
  if grep -q " $work/" /proc/mounts; then
    echo "deb test: $work is left in place: something is still mounted below it" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---- the package ------------------------------------------------------------
if [ -z "$deb" ]; then
  step "cpack in $build_dir"
  cpack --config "$build_dir/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/cpack/velmora-setup_*_amd64.deb)
fi
[ -f "$deb" ] || fail "no package at $deb"
echo "package: $(basename "$deb")"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
dpkg-deb -f "$deb" Depends | grep -q qt6 && fail "Qt is a dependency; a quiet install needs none"

# ---- a clean Debian 12 root -----------------------------------------------------
# One base root a day: what debootstrap makes does not change within it.
cache=${VELMORA_DEB_TEST_CACHE:-/var/cache/velmora-deb-test}
key="$suite-minbase-$(date -u +%Y%m%d)"
base="$cache/$key"
mkdir -p "$cache/archives/partial"
if [ ! -f "$base/.complete" ]; then
  step "debootstrap $suite into $base"
  find "$cache" -mindepth 1 -maxdepth 1 -name "$suite-minbase-*" -exec rm -rf {} +
  debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -n 30 "$work/debootstrap.log"; fail "debootstrap"; }
  rm -f "$base"/var/cache/apt/archives/*.deb
  touch "$base/.complete"
else
  echo "base root: $base (made today)"
fi
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# setup reads /proc (its own image, the running programs); debootstrap made
# the device nodes of /dev.
mount -t proc proc "$root/proc"
mounted+=("$root/proc")
[ -c "$root/dev/null" ] || fail "the base root has no /dev/null"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
mounted+=("$root/var/cache/apt/archives")
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# ---- install as a new user would ------------------------------------------------
step "apt-get install ./$(basename "$deb") (no recommendations)"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get update"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
  >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed|^Need to get|^After this operation' "$work/apt.log"
for absent in libqt6widgets6 libqt6core6 p7zip-full 7zip; do
  in_root dpkg-query -W -f='${Status}' "$absent" 2>/dev/null | grep -q 'install ok installed' \
    && fail "$absent was installed; the package must work without it"
done
echo "not installed: Qt 6, p7zip-full"

# ---- the README's quick start, with the installed programs only ---------------------
quickstart=$(awk '/^### Quick start with the Debian package/ {found = 1; next}
                  found && /^```/ {if (inside) exit; inside = 1; next}
                  inside {print}' "$source_dir/README.md")
[ -n "$quickstart" ] || fail "README.md has no \"Quick start with the Debian package\" block"
step "the README's quick start"
echo "$quickstart"
in_root /bin/bash -euo pipefail -c "cd /tmp && $quickstart" >"$work/quickstart.log" 2>&1 \
  || { cat "$work/quickstart.log"; fail "the README's quick start"; }
cat "$work/quickstart.log"
grep -q '^/usr/share/doc/velmora-setup/examples/components/suite.xml: 0 errors, 0 warnings$' "$work/quickstart.log" \
  || fail "the sample suite does not check clean"
grep -q '^Velmora Components 14.2$' "$work/quickstart.log" || fail "the suite was not among the installed programs"
tail -n 1 "$work/quickstart.log" | grep -qx 'Number of programs = 0' || fail "the uninstall left a program behind"

# ---- without Qt: the wizard says what is missing and how to run quietly ------------
step "setup without /Q and without Qt"
set +e
in_root /tmp/setup-components >"$work/wizard.log" 2>&1
code=$?
set -e
cat "$work/wizard.log"
[ "$code" -eq 6 ] || fail "setup without Qt ended with $code, not 6"
grep -q 'the Qt 6 libraries it needs are not installed' "$work/wizard.log" || fail "the missing Qt is not named"
grep -q 'run setup with /Q and /EULA=Accept' "$work/wizard.log" || fail "the quiet options are not named"

# ---- what the package holds -------------------------------------------------------
step "/usr/share/doc/velmora-setup, ctlpipe, the man pages"
for file in authoring.md README.md copyright changelog.gz examples/components/suite.xml \
            examples/components/content/Grids/Velmora.Grids.dll; do
  [ -f "$root/usr/share/doc/velmora-setup/$file" ] || fail "/usr/share/doc/velmora-setup/$file is missing"
done
in_root ctlpipe --version | grep -q '^ctlpipe (velmora-setup) ' || fail "ctlpipe"
for page in setup velmora-pack velmora-machine ctlpipe; do
  [ -f "$root/usr/share/man/man1/$page.1.gz" ] || fail "the man page $page(1) is missing"
done
zcat "$root/usr/share/man/man1/velmora-pack.1.gz" | grep -q '/usr/share/doc/velmora-setup/authoring.md' \
  || fail "velmora-pack(1) does not point at the installed authoring guide"

step "lintian"
if command -v lintian >/dev/null; then
  status=0
  report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
  echo "lintian: no errors"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi
echo "deb test: $(basename "$deb") installed with apt-get on a fresh Debian 12 root; quick start, no-Qt wizard and contents checked"
