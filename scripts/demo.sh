#!/usr/bin/env bash
# The main job: builds everything, packs the sample component suite of
# examples/ (its assemblies compiled by the build) into a setup file,
# provisions a fresh demo machine with Visual Studio 2015, installs the suite
# quietly and shows what landed: files, shortcuts, registry, the assembly
# cache and the calls of the .NET tools.
#
#   scripts/demo.sh                                  build, then run the demo
#   scripts/demo.sh --prefix DIR --build-dir BUILD   run it with the programs
#       installed below DIR (DIR/bin/setup, ...), e.g. /usr or an unpacked
#       .deb; the sample suite's built content comes from BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

prefix=""
build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) echo "usage: scripts/demo.sh [--prefix DIR --build-dir BUILD]" >&2; exit 2 ;;
  esac
done
if [ -n "$prefix" ]; then
  [ -n "$build_dir" ] || { echo "demo: --prefix needs --build-dir" >&2; exit 2; }
  bin="$(cd "$prefix/bin" && pwd)"
  setup_image="$bin/setup"
  content="$(cd "$build_dir/examples/components/content" && pwd)"
else
  scripts/install-deps.sh
  build_dir=$(scripts/build.sh | tail -n 1)
  bin="$top/$build_dir/tools/bin"
  setup_image="$top/$build_dir/app/setup"
  content="$top/$build_dir/examples/components/content"
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/velmora-demo.XXXXXX")
export VELMORA_MACHINE_ROOT="$demo/machine"
setup_file="$demo/setup-components"

echo "== provisioning a fresh machine at $VELMORA_MACHINE_ROOT"
"$bin/velmora-machine" init --vs VS140

echo
echo "== packing examples/components into $setup_file"
"$bin/velmora-pack" build --image "$setup_image" \
  --bundle "$top/examples/components/suite.xml=$content" -o "$setup_file"

echo
echo "== setup /Q /EULA=Accept"
cd "$demo"
set +e
"$setup_file" /Q /EULA=Accept
code=$?
set -e
echo "exit code: $code"

drive_c="$VELMORA_MACHINE_ROOT/drive_c"
install_dir="$drive_c/Program Files (x86)/Velmora 14.2/Components"
echo
echo "== installed files (C:\\Program Files (x86)\\Velmora 14.2\\Components)"
(cd "$install_dir" && find . -type f | sort)
echo
echo "== demos (C:\\Users\\Public\\Documents\\Velmora Demos 14.2)"
(cd "$drive_c/Users/Public/Documents" && find . -type f | sort)
echo
echo "== shortcuts (Programs menu)"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora 14.2"
find "$menu" -name '*.lnk' | sort | while read -r link; do
  echo "${link#"$menu"/}"
  if command -v lnkinfo >/dev/null; then
    lnkinfo "$link" | grep -E 'Relative path|Working directory|Icon location|Local path' | sed 's/^/    /' || true
  fi
done
echo
echo "== registry: installation and uninstall entry"
"$bin/velmora-machine" reg query 'HKLM\SOFTWARE\Wow6432Node\Velmora' /s
"$bin/velmora-machine" reg query 'HKLM\SOFTWARE\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall' /s
echo
echo "== the assembly cache (velmora-machine gac list)"
"$bin/velmora-machine" gac list
echo
echo "== the .NET tools and the toolbox creator as they were called (velmora-machine journal;"
echo "   ngen runs in the background: its lines come as its processes start)"
"$bin/velmora-machine" journal
echo
echo "== the machine's installed programs (velmora-machine programs)"
"$bin/velmora-machine" programs
echo
echo "== the log of the run, kept next to the setup copy"
head -n 5 "$install_dir/setup-components.log"
echo "... ($(wc -l < "$install_dir/setup-components.log") lines)"
echo
cat <<EOT
== next steps (same machine: export VELMORA_MACHINE_ROOT=$VELMORA_MACHINE_ROOT)
  run again (modify):      "$setup_file" /Q /EULA=Accept
  repair:                  "$setup_file" /Q -R
  uninstall (by name):     "$bin/velmora-machine" uninstall "Velmora Components 14.2" /Q -U
  finish pending deletes:  "$bin/velmora-machine" reboot
  assembly cache, journal: "$bin/velmora-machine" gac list; "$bin/velmora-machine" journal
EOT
exit "$code"
