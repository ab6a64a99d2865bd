#!/usr/bin/env bash
# Quiet install of a generated suite with the real setup program against
# `7z x` of the same files from a plain LZMA2 + AES 7z archive and against the
# extraction of a makeself archive of the same tree; quiet uninstall against
# `rm -rf` of the same files. Wall times are medians of 3 runs, each on a
# fresh machine root or a fresh target folder, with the inputs in the page
# cache for all alike. Goals: install <= 1.25 x `7z x`, uninstall <= 2 x
# `rm -rf`.
#
# usage: velmora-bench-install [SIZE-MIB]   (default 256)
# The suite, the setup file and both peers are built once and kept under
# /tmp/velmora-bench-install/<SIZE>MiB/; the setup file is rebuilt whenever
# the setup program or velmora-pack is newer than it.
set -euo pipefail

size_mib=${1:-256}
runs=3
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/../.." && pwd)
helper="$here/velmora-bench-install-helper"
setup_image="$build/app/setup"
pack="$build/tools/bin/velmora-pack"
machine_tool="$build/tools/bin/velmora-machine"
# Password of the peer 7z archive: a benchmark fixture, not a secret.
peer_password=${VELMORA_BENCH_PEER_PASSWORD:-bench-peer-7zAES}

cache="/tmp/velmora-bench-install/${size_mib}MiB"
work="/tmp/velmora-bench-install/run"
content="$cache/content"
setup_name="setup-studio"
setup_file="$cache/$setup_name"
peer_7z="$cache/peer.7z"
peer_makeself="$cache/peer.run"

for program in "$helper" "$setup_image" "$pack" "$machine_tool"; do
  [ -x "$program" ] || { echo "missing $program: build the project first" >&2; exit 1; }
done
for command in 7z makeself; do
  command -v "$command" >/dev/null || { echo "missing $command (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# ---- fixtures, built once -------------------------------------------------
mkdir -p "$cache"
if [ ! -f "$cache/content.done" ]; then
  echo "generating a ${size_mib} MiB suite..." >&2
  rm -f "$setup_file" "$peer_7z" "$peer_makeself"
  "$helper" suite "$cache" "$size_mib" >"$cache/file-count"
  touch "$cache/content.done"
fi
file_count=$(cat "$cache/file-count")
if [ ! -f "$setup_file" ] || [ "$setup_image" -nt "$setup_file" ] || [ "$pack" -nt "$setup_file" ]; then
  echo "packing the setup file..." >&2
  "$pack" build --image "$setup_image" --bundle "$cache/suite.xml=$content" -o "$setup_file.tmp" >/dev/null
  mv "$setup_file.tmp" "$setup_file"
fi
if [ ! -f "$peer_7z" ]; then
  echo "building the 7z archive..." >&2
  (cd "$content" && 7z a -bd -t7z -m0=lzma2 -mx=5 -mmt=1 -mhe=off "-p$peer_password" "$peer_7z.tmp" . >/dev/null)
  mv "$peer_7z.tmp" "$peer_7z"
fi
if [ ! -f "$peer_makeself" ]; then
  echo "building the makeself archive..." >&2
  makeself --quiet --nox11 --tar-quietly "$content" "$peer_makeself.tmp" "Velmora Studio" true >/dev/null
  mv "$peer_makeself.tmp" "$peer_makeself"
fi

# ---- measuring --------------------------------------------------------------
machine_root="$work/machine"
target="$work/target"
export VELMORA_MACHINE_ROOT="$machine_root"
install_dir="$machine_root/drive_c/Program Files (x86)/Velmora 14.2/Studio"

# measure LIST PROGRAM ARGS...: runs the program, appends "seconds peak-KiB"
# to $work/LIST; a failing program ends the benchmark.
measure() {
  local list=$1
  shift
  sync
  if ! "$helper" measure "$@" >>"$work/$list"; then
    echo "failed: $*" >&2
    return 1
  fi
}

# The middle value of column COLUMN of the list.
median() { sort -g -k"$2","$2" "$work/$1" | awk -v c="$2" 'NR == 2 { print $c }'; }

fresh_machine() {
  rm -rf "$machine_root"
  "$machine_tool" init >/dev/null
}

check_installed() {
  local log="$install_dir/$setup_name.log"
  local processed
  processed=$(grep -a -o 'Processed file count - [0-9]*' "$log" | tail -n 1 | awk '{ print $NF }')
  if [ "$processed" != "$file_count" ]; then
    echo "setup extracted ${processed:-no} files, the suite has $file_count (log: $log)" >&2
    exit 1
  fi
}

# Every content file's bytes are somewhere in the machine (compared as
# multisets of MD5 sums, since setup maps the files to other paths).
check_same_bytes() {
  (cd "$content" && find . -type f -exec md5sum {} + | cut -c1-32 | sort) >"$work/content.md5"
  find "$machine_root/drive_c" -type f -exec md5sum {} + | cut -c1-32 | sort >"$work/installed.md5"
  local missing
  missing=$(comm -23 "$work/content.md5" "$work/installed.md5" | wc -l)
  if [ "$missing" -ne 0 ]; then
    echo "$missing content files were not installed with their bytes" >&2
    exit 1
  fi
}

check_uninstalled() {
  local left
  left=$(find "$machine_root/drive_c/Program Files (x86)" "$machine_root/drive_c/Users/Public/Documents" -type f | wc -l)
  if [ "$left" -ne 0 ]; then
    echo "uninstall left $left files behind" >&2
    exit 1
  fi
}

rm -rf "$work"
mkdir -p "$work"
# Warm the page cache with every input alike.
cat "$setup_file" "$peer_7z" "$peer_makeself" "$setup_image" >/dev/null

for run in $(seq "$runs"); do
  echo "run $run of $runs..." >&2
  fresh_machine
  (cd "$work" && measure setup-install "$setup_file" /Q /EULA=Accept)
  check_installed
  [ "$run" -ne 1 ] || check_same_bytes
  measure setup-uninstall "$install_dir/$setup_name" /Q -U
  check_uninstalled

  rm -rf "$target"
  measure 7z-x 7z x -y -bd "-p$peer_password" "-o$target" "$peer_7z"
  measure rm-rf rm -rf "$target"

  measure makeself "$peer_makeself" --quiet --nox11 --noexec --target "$target"
  rm -rf "$target"
done
rm -rf "$machine_root"

install=$(median setup-install 1)
uninstall=$(median setup-uninstall 1)
seven=$(median 7z-x 1)
unpack=$(median makeself 1)
remove=$(median rm-rf 1)
mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak() { awk -v k="$(median "$1" 2)" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

echo
echo "suite: $size_mib MiB, $file_count files; setup file $(mib "$setup_file") MiB," \
  "7z $(mib "$peer_7z") MiB, makeself $(mib "$peer_makeself") MiB"
echo "median wall time of $runs runs:"
printf '  %-28s %8.2f s   peak RSS %s\n' "setup /Q /EULA=Accept" "$install" "$(peak setup-install)"
printf '  %-28s %8.2f s\n' "7z x" "$seven"
printf '  %-28s %8.2f s\n' "makeself extraction" "$unpack"
printf '  %-28s %8.2f s   peak RSS %s\n' "setup /Q -U" "$uninstall" "$(peak setup-uninstall)"
printf '  %-28s %8.2f s\n' "rm -rf" "$remove"
echo "ratios:"
r=$(ratio "$install" "$seven")
printf '  %-28s %8s   goal <= 1.25: %s\n' "install / 7z x" "$r" "$(verdict "$r" 1.25)"
printf '  %-28s %8s\n' "install / makeself" "$(ratio "$install" "$unpack")"
r=$(ratio "$uninstall" "$remove")
printf '  %-28s %8s   goal <= 2: %s\n' "uninstall / rm -rf" "$r" "$(verdict "$r" 2)"
