#!/usr/bin/env bash
# Builds the .deb from a built tree, unpacks it into a clean folder tree and
# runs the demo with the programs of that tree only: the installed
# velmora-machine provisions a fresh machine, the installed velmora-pack packs
# examples/components, the installed setup installs it quietly.
#   deb_install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/velmora-deb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/cpack/velmora-setup_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $work/cpack"
deb=${debs[0]}

# The package holds the programs, the stand-in, the man pages and the
# documentation with the sample suite, and nothing from the build tree.
dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/contents"
doc=./usr/share/doc/velmora-setup
for f in ./usr/bin/setup ./usr/bin/velmora-pack ./usr/bin/velmora-machine ./usr/bin/ctlpipe \
         ./usr/lib/velmora-setup/velmora-netfx-standin \
         ./usr/share/man/man1/setup.1.gz ./usr/share/man/man1/velmora-pack.1.gz \
         ./usr/share/man/man1/velmora-machine.1.gz ./usr/share/man/man1/ctlpipe.1.gz \
         $doc/copyright $doc/changelog.gz $doc/authoring.md $doc/README.md \
         $doc/examples/components/suite.xml $doc/examples/components/content/Grids/Velmora.Grids.dll; do
  grep -qxF "$f" "$work/contents" || fail "$f is not in the package"
done
! grep -q "$build" "$work/contents" || fail "the package names the build tree"

# Every declared dependency is a package installed here, and every library
# the programs load is found: the declared list is what they need.
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "no Depends field"
for name in $(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/|.*//' | tr -d ' '); do
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q 'install ok installed' \
    || fail "declared dependency $name is not an installed package"
done
# The wizard module's Qt libraries are recommended: a quiet install needs none.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "$recommends" | grep -q libqt6widgets6 || fail "the wizard module's Qt libraries are not recommended"
! echo "$depends" | grep -q qt6 || fail "Qt is a dependency: $depends"
# Loaded by setup when first needed, not linked: declared by hand.
for library in libcurl4 libssl3 libicu72; do
  echo "$depends" | grep -qw "$library" || fail "$library (loaded when first needed) is not declared"
done

root="$work/root"
dpkg -x "$deb" "$root"
for program in "$root"/usr/bin/* "$root"/usr/lib/velmora-setup/*; do
  ! ldd "$program" | grep -q 'not found' || fail "$program misses a library: $(ldd "$program" | grep 'not found')"
done
"$root/usr/bin/velmora-pack" --version | grep -q '^velmora-pack (velmora-setup) ' || fail "velmora-pack --version"
# velmora-pack carries the 7-Zip plug-in that writes archives, as setup does.
readelf -S "$root/usr/bin/velmora-pack" | grep -q '\.velmora\.res' || fail "velmora-pack carries no resources"
"$root/usr/bin/velmora-pack" check "$root/usr/share/doc/velmora-setup/examples/components/suite.xml=$root/usr/share/doc/velmora-setup/examples/components/content" \
  | grep -q ': 0 errors, 0 warnings$' || fail "the installed sample suite does not check clean"
man -l "$root/usr/share/man/man1/setup.1.gz" | grep -q '^SYNOPSIS' || fail "the installed setup(1) does not render"

# The demo, from the unpacked tree; nothing of the build tree's programs is
# on PATH or used.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
(cd "$work" && TMPDIR="$work" "$source/scripts/demo.sh" --prefix "$root/usr" --build-dir "$build") >"$work/demo.log" 2>&1 \
  || { cat "$work/demo.log"; fail "the demo from the installed tree"; }
grep -q '^exit code: 0$' "$work/demo.log" || { cat "$work/demo.log"; fail "setup exit code"; }
grep -q "^== packing examples/components" "$work/demo.log" || fail "demo did not pack"
grep -qE '^Velmora Components 14\.2$' "$work/demo.log" || { cat "$work/demo.log"; fail "not among the installed programs"; }
grep -q 'Velmora.Grids, Version=14.2.5.0' "$work/demo.log" || { cat "$work/demo.log"; fail "assembly cache"; }
grep -qxF './Bin/Framework/Velmora.Grids.dll' "$work/demo.log" || { cat "$work/demo.log"; fail "installed files"; }
echo "deb install test: $(basename "$deb") installed into a clean tree, demo ran from it"
