#!/usr/bin/env bash
# The benchmark: setup side by side with the peers people use for the same
# job, on the same generated suite. Every figure is a ratio against its peer,
# the median of RUNS interleaved runs (ours, peer, ours, peer, ...), with the
# smallest and largest ratio shown.
#
#   scripts/bench.sh [--memory] [SIZE]
#
# SIZE is the suite's size in MiB (default 256). --memory also installs a
# 1 GiB suite, and the same trees of random bytes at both sizes (the peak's
# ceiling), to show that peak memory does not grow with the size (packing
# them takes a quarter of an hour the first time). Environment: RUNS (runs per
# figure, default 5), MEMORY_MIB (the larger size of --memory, default 1024),
# BUILD_DIR (default build), BENCH_CACHE (default /tmp/velmora-bench).
#
# Writes bench/RESULTS.md (the table, with the machine it ran on) and
# bench/ratios.png (the ratios as a chart). The suites, the packages and the
# peers' archives are kept under BENCH_CACHE, keyed by the suite size and
# rebuilt when the programs that made them are newer.
#
# Each run is checked: every file installed with its bytes, an uninstall
# leaves nothing, every peer extracted every file, the self check passes.
# A check that fails ends the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

memory_pass=0
size_mib=256
for arg in "$@"; do
  case "$arg" in
    --memory) memory_pass=1 ;;
    *[!0-9]* | "") echo "usage: scripts/bench.sh [--memory] [SIZE-MIB]" >&2; exit 2 ;;
    *) size_mib=$arg ;;
  esac
done
memory_mib=${MEMORY_MIB:-1024}
runs=${RUNS:-5}
build=${BUILD_DIR:-build}
cache=${BENCH_CACHE:-/tmp/velmora-bench}
[ "$runs" -ge 1 ] || { echo "RUNS must be at least 1" >&2; exit 2; }

# ---- programs -------------------------------------------------------------
for command in 7z makeself tar zstd xz curl md5sum sha256sum openssl gnuplot; do
  command -v "$command" >/dev/null || { echo "missing $command: run scripts/install-deps.sh" >&2; exit 1; }
done
nginx=/usr/sbin/nginx
[ -x "$nginx" ] || { echo "missing nginx: run scripts/install-deps.sh" >&2; exit 1; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" -j "$(nproc)" --target velmora-bench >&2
build=$(cd "$build" && pwd)
setup_image="$build/app/setup"
pack="$build/tools/bin/velmora-pack"
machine_tool="$build/tools/bin/velmora-machine"
helper="$build/bench/helper/velmora-bench-helper"
package_tool="$build/bench/package/velmora-bench-package"
for program in "$setup_image" "$pack" "$machine_tool" "$helper" "$package_tool"; do
  [ -x "$program" ] || { echo "missing $program after the build" >&2; exit 1; }
done

# The peers' password: 112 characters, as long as the package key, so that
# 7-Zip's key derivation costs the peers what it costs us. A benchmark
# fixture, not a secret.
peer_password=$(printf 'VelmoraBenchPeer%.0s' 1 2 3 4 5 6 7 | head -c 112)
level=5  # velmora-pack's default LZMA2 level; the peers use the same
export LC_ALL=C.UTF-8

# ---- cache ------------------------------------------------------------------
mtime() { stat -c %Y "$1"; }
suite_key=$(mtime "$helper")
package_key="$suite_key-$(mtime "$setup_image")-$(mtime "$pack")"

# cached FILE KEY COMMAND...: unless FILE exists and was made with KEY, runs
# COMMAND, which writes FILE.tmp, and keeps the result as FILE.
cached() {
  local file=$1 key=$2
  shift 2
  if [ -e "$file" ] && [ "$(cat "$file.key" 2>/dev/null)" = "$key" ]; then return 0; fi
  rm -rf "$file" "$file.tmp"
  echo "making $file..." >&2
  "$@"
  mv "$file.tmp" "$file"
  echo "$key" >"$file.key"
}

# make_suite DIR SIZE NAME [KIND]: the content tree, its descriptor and the
# sorted MD5 sums of its files (DIR/md5 is the marker of a complete suite).
# KIND is the helper's command: suite (default) or incompressible-suite.
make_suite() {
  local dir=$1
  mkdir -p "$dir"
  "$helper" "${4:-suite}" "$dir" "$2" "$3" >"$dir/file-count"
  (cd "$dir/content" && find . -type f -exec md5sum {} + | cut -c1-32 | sort -u) >"$dir/md5.tmp"
}
suite_dir() { echo "$cache/suite-$1MiB"; }
ensure_suite() {
  local dir
  dir=$(suite_dir "$1")
  cached "$dir/md5" "$suite_key" make_suite "$dir" "$1" Studio
}

# pack_setup OUTPUT DESCRIPTOR CONTENT [VELMORA-PACK OPTIONS...]
pack_setup() {
  local output=$1 descriptor=$2 content=$3
  shift 3
  "$pack" build --no-check --image "$setup_image" "$@" --bundle "$descriptor=$content" -o "$output.tmp" >/dev/null
}
make_7z() { (cd "$2" && 7z a -bd -t7z "-mx=$level" "-p$peer_password" "$1.tmp" . >/dev/null); }
make_makeself() {
  makeself --quiet --nox11 --tar-quietly "$2" "$3" "$1.tmp" "Velmora Studio" true >/dev/null
}
make_tar_zst() { tar --zstd -cf "$1.tmp" -C "$2" .; }

# ---- measuring ----------------------------------------------------------------
work="$cache/run"
results="$work/results"
rows="$work/rows"
machine_root="$work/machine"
target="$work/target"
export VELMORA_MACHINE_ROOT="$machine_root"
program_files="$machine_root/drive_c/Program Files (x86)"

# measure LIST PROGRAM [ARGS...]: runs the program, appends "seconds
# peak-KiB" to the list; a program that fails ends the benchmark.
measure() {
  local list=$1
  shift
  expect_exit 0 "$list" "$@"
}
# expect_exit CODE LIST PROGRAM [ARGS...]: the same for a program that must
# end with exit code CODE.
expect_exit() {
  local code=$1 list=$2 status=0
  shift 2
  sync
  "$helper" measure "$@" >>"$results/$list" || status=$?
  if [ "$status" -ne "$code" ]; then
    echo "failed (exit code $status, expected $code): $*" >&2
    exit 1
  fi
}

fail() {
  echo "check failed: $*" >&2
  exit 1
}

fresh_machine() {
  rm -rf "$machine_root"
  "$machine_tool" init >/dev/null
}

# check_tree DIR SUITE-DIR: DIR holds every file of the suite with its bytes.
check_tree() {
  local dir=$1 suite=$2 missing
  missing=$(find "$dir" -type f -exec md5sum {} + | cut -c1-32 | sort -u | comm -13 - "$suite/md5" | wc -l)
  [ "$missing" -eq 0 ] || fail "$missing distinct files of $suite are not in $dir with their bytes"
}

# check_installed LOG SUITE-DIR: setup extracted every file of the suite and
# every file is in the machine with its bytes.
check_installed() {
  local log=$1 suite=$2 processed
  processed=$(grep -a -o 'Processed file count - [0-9]*' "$log" 2>/dev/null | tail -n 1 | awk '{ print $NF }')
  [ "$processed" = "$(cat "$suite/file-count")" ] ||
    fail "setup extracted ${processed:-no} files, the suite has $(cat "$suite/file-count") (log: $log)"
  check_tree "$machine_root/drive_c" "$suite"
}

check_uninstalled() {
  local left
  left=$(find "$program_files" "$machine_root/drive_c/Users/Public/Documents" -type f 2>/dev/null | wc -l)
  [ "$left" -eq 0 ] || fail "uninstall left $left files behind"
}

# install_and_peer LIST PEER-LIST PROCESSORS SETUP-FILE PEER-COMMAND...: on a
# fresh machine the quiet install of SETUP-FILE, then PEER-COMMAND, which
# extracts the suite into the empty target, both on PROCESSORS (a list for
# taskset; empty for all of them); each checked.
install_and_peer() {
  local list=$1 peer_list=$2 processors=$3 setup=$4
  shift 4
  local pin=()
  [ -z "$processors" ] || pin=(taskset -c "$processors")
  fresh_machine
  (cd "$work" && measure "$list" "${pin[@]}" "$setup" /Q /EULA=Accept)
  check_installed "$install_dir/$(basename "$setup").log" "$suite"
  rm -rf "$target"
  mkdir -p "$target"
  measure "$peer_list" "${pin[@]}" "$@"
  check_tree "$target" "$suite"
}

# Column COLUMN (1 seconds, 2 peak KiB) of a list: "median min max".
stats() {
  awk -v c="$2" '{ print $c }' "$results/$1" | sort -g | awk '
    { v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
median_of() { stats "$1" "${2:-1}" | awk '{ print $1 }'; }

# Ratio of list A to list B run by run (column COLUMN, default 1):
# "median min max".
ratio_stats() {
  paste -d ' ' "$results/$1" "$results/$2" | awk -v c="${3:-1}" '{ print $c / $(c + 2) }' >"$results/ratio"
  stats ratio 1
}

seconds_text() { awk -v s="$(median_of "$1")" 'BEGIN { if (s < 0.1) printf "%.1f ms", s * 1000; else printf "%.3f s", s }'; }
mib_of_file() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# add_row FIGURE OURS PEER "MEDIAN MIN MAX" GOAL: GOAL is "<= x", ">= x" or
# "" (none); a row with the median "-" was not measured.
# Fields are separated by the unit separator, which, unlike a tab, keeps an
# empty field when read back.
add_row() {
  printf '%s\x1f%s\x1f%s\x1f%s\x1f%s\n' "$1" "$2" "$3" "$4" "$5" >>"$rows"
}
# time_row FIGURE OURS-LIST PEER-LIST PEER-NAME GOAL
time_row() {
  add_row "$1" "$(seconds_text "$2")" "$4 $(seconds_text "$3")" "$(ratio_stats "$2" "$3")" "$5"
}
size_row() {
  local ratio
  ratio=$(awk -v a="$(stat -c %s "$2")" -v b="$(stat -c %s "$3")" 'BEGIN { r = a / b; print r, r, r }')
  add_row "$1" "$(mib_of_file "$2")" "$4 $(mib_of_file "$3")" "$ratio" "$5"
}

rm -rf "$work"
mkdir -p "$results"
: >"$rows"

# ---- the suite, our package and the peers' archives -------------------------
suite=$(suite_dir "$size_mib")
ensure_suite "$size_mib"
content="$suite/content"
file_count=$(cat "$suite/file-count")
packages="$suite/packages"
mkdir -p "$packages"
setup_file="$packages/setup-studio"
peer_7z="$packages/peer.7z"
peer_gzip="$packages/peer-gzip.run"
peer_xz="$packages/peer-xz.run"
peer_zst="$packages/peer.tar.zst"
cached "$setup_file" "$package_key" pack_setup "$setup_file" "$suite/suite.xml" "$content"
cached "$peer_7z" "$suite_key" make_7z "$peer_7z" "$content"
cached "$peer_gzip" "$suite_key" make_makeself "$peer_gzip" --gzip "$content"
cached "$peer_xz" "$suite_key" make_makeself "$peer_xz" --xz "$content"
cached "$peer_zst" "$suite_key" make_tar_zst "$peer_zst" "$content"
install_dir="$program_files/Velmora 14.2/Studio"

size_row "package size vs plain 7z" "$setup_file" "$peer_7z" "7z" "<= 1.00"
size_row "package size vs makeself gzip" "$setup_file" "$peer_gzip" "makeself gzip" ""
size_row "package size vs makeself xz" "$setup_file" "$peer_xz" "makeself xz" ""
size_row "package size vs tar.zst" "$setup_file" "$peer_zst" "tar.zst" ""

# Warm the page cache with every input alike.
cat "$setup_file" "$peer_7z" "$peer_gzip" "$peer_zst" "$setup_image" >/dev/null

# ---- install and uninstall ----------------------------------------------------
for run in $(seq "$runs"); do
  echo "install and uninstall, run $run of $runs..." >&2
  fresh_machine
  (cd "$work" && measure install "$setup_file" /Q /EULA=Accept)
  check_installed "$install_dir/setup-studio.log" "$suite"
  rm -rf "$target"
  measure 7z-x 7z x -y -bd "-p$peer_password" "-o$target" "$peer_7z"
  check_tree "$target" "$suite"
  rm -rf "$target"
  measure makeself "$peer_gzip" --quiet --nox11 --noexec --target "$target"
  check_tree "$target" "$suite"
  measure uninstall "$install_dir/setup-studio" /Q -U
  check_uninstalled
  measure rm-rf rm -rf "$target"
done
time_row "quiet install vs 7z x" install 7z-x "7z x" "<= 1.00"
time_row "quiet install vs makeself gzip" install makeself "makeself" "<= 0.50"
time_row "quiet uninstall vs rm -rf" uninstall rm-rf "rm -rf" "<= 1.25"
peak_text() { awk -v k="$(median_of "$1" 2)" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
add_row "peak memory of the install vs 7z x" "$(peak_text install)" "7z x $(peak_text 7z-x)" \
  "$(ratio_stats install 7z-x 2)" ""

# ---- the processors the install may use -----------------------------------------
# The same install pinned to 2, 4 and 8 of the processors this script may use,
# and on all of them: the decoder runs no more threads than it may use and no
# more than its memory budget holds, so the peak stays under 160 MiB whatever
# the count. tar xf of the .tar.zst runs right after each, pinned alike: both
# begin after a tree of the suite's size was deleted (the machine of the run
# before, the tree of tar's run before), which a disk mounted with discard
# makes a burden on the command that follows.
budget_kib=$((160 * 1024))
# budget_row FIGURE LIST: the peak of each run against the 160 MiB budget.
budget_row() {
  awk -v b="$budget_kib" '{ print $2 / b }' "$results/$2" >"$results/budget-ratio"
  add_row "$1" "$(peak_text "$2")" "budget 160.0 MiB" "$(stats budget-ratio 1)" "<= 1.00"
}
# first_processors N: a list for taskset of the first N processors allowed.
first_processors() {
  awk -v n="$1" '/^Cpus_allowed_list/ {
    split($2, ranges, ","); list = ""; count = 0
    for (r = 1; r in ranges && count < n; r++) {
      split(ranges[r], bounds, "-"); last = (2 in bounds) ? bounds[2] : bounds[1]
      for (cpu = bounds[1]; cpu <= last && count < n; cpu++) { list = list (count ? "," : "") cpu; count++ }
    }
    print list }' /proc/self/status
}
all_processors=$(nproc)
core_counts=()
for cores in 2 4 8; do [ "$cores" -lt "$all_processors" ] && core_counts+=("$cores"); done
core_counts+=(all)
for run in $(seq "$runs"); do
  for cores in "${core_counts[@]}"; do
    echo "install on $cores processors, run $run of $runs..." >&2
    processors=""
    [ "$cores" = all ] || processors=$(first_processors "$cores")
    install_and_peer "install-$cores" "tar-x-$cores" "$processors" "$setup_file" tar xf "$peer_zst" -C "$target"
  done
done
time_row "quiet install vs tar xf (.tar.zst)" install-all tar-x-all "tar xf" "<= 1.50"
for cores in "${core_counts[@]}"; do
  [ "$cores" = all ] || time_row "quiet install on $cores processors vs tar xf" "install-$cores" "tar-x-$cores" "tar xf" ""
done
for cores in "${core_counts[@]}"; do
  count=$cores
  [ "$cores" != all ] || count="all $all_processors"
  budget_row "peak memory of the install on $count processors" "install-$cores"
done

# ---- the package self check ---------------------------------------------------
for run in $(seq "$runs"); do
  echo "self check, run $run of $runs..." >&2
  measure self-check "$package_tool" self-check "$setup_file"
  measure md5sum md5sum "$setup_file"
done
time_row "package self check vs md5sum" self-check md5sum "md5sum" "<= 1.00"

# ---- the signature check ------------------------------------------------------
# The setup file signed with a certificate made here (a benchmark fixture,
# never a publisher's), the machine trusting it: the check setup runs first
# against sha256sum of the same file and against the self check.
signing="$cache/signing"
if [ ! -f "$signing/publisher.pem" ]; then
  mkdir -p "$signing"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=Velmora Bench Publisher" -addext extendedKeyUsage=codeSigning \
    -keyout "$signing/publisher.key" -out "$signing/publisher.pem" 2>/dev/null
fi
signed_file="$packages/setup-studio-signed"
sign_setup() {
  "$pack" sign "$setup_file" --sign "$signing/publisher.key" --cert "$signing/publisher.pem" -o "$1.tmp" >/dev/null
}
cached "$signed_file" "$package_key-$(mtime "$signing/publisher.pem")" sign_setup "$signed_file"
fresh_machine
"$machine_tool" trust add "$signing/publisher.pem" >/dev/null
cat "$signed_file" >/dev/null
for run in $(seq "$runs"); do
  echo "signature check, run $run of $runs..." >&2
  measure signature-check "$package_tool" signature-check "$signed_file"
  measure sha256sum sha256sum "$signed_file"
  measure self-check-signed "$package_tool" self-check "$signed_file"
done
time_row "signature check vs sha256sum" signature-check sha256sum "sha256sum" "<= 1.10"
time_row "signature check vs package self check" signature-check self-check-signed "self check" ""
# The check must see a change: one byte of the package flipped.
cp "$signed_file" "$work/setup-signed-changed"
at=$(($(stat -c %s "$signed_file") / 2))
byte=$(od -An -tu1 -j "$at" -N1 "$work/setup-signed-changed")
# shellcheck disable=SC2059  # the format is the changed byte
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$work/setup-signed-changed" bs=1 seek="$at" conv=notrunc 2>/dev/null
expect_exit 1 signature-check-changed "$package_tool" signature-check "$work/setup-signed-changed"
rm -f "$work/setup-signed-changed"

# ---- long-range decoding --------------------------------------------------------
# A round takes tens of milliseconds, where this machine's noise is as large
# as the difference measured: twenty rounds for every run asked for.
rounds=$((runs * 20))
echo "long-range decoding, $rounds rounds..." >&2
coded="$suite/coded.lrm"
[ "$(cat "$coded.key" 2>/dev/null)" = "$suite_key-$(mtime "$package_tool")" ] || rm -f "$coded"
"$package_tool" long-range "$content" "$coded" "$rounds" >"$results/long-range" || fail "long-range decoding"
echo "$suite_key-$(mtime "$package_tool")" >"$coded.key"
awk '{ print $1, 0 }' "$results/long-range" >"$results/decode"
awk '{ print $2, 0 }' "$results/long-range" >"$results/memcpy"
# A speed ratio: memcpy's time over the decoder's.
add_row "long-range decoding vs memcpy (speed)" "$(seconds_text decode)" "memcpy $(seconds_text memcpy)" \
  "$(ratio_stats memcpy decode)" ">= 0.70"

# ---- download from nginx on the loopback -----------------------------------------
# A setup whose data file is remote (downloaded, then installed) against
# `curl -o` of the plain 7z from the same nginx followed by `7z x`.
www="$suite/www"
mkdir -p "$www"
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
port=$(cat "$www/port" 2>/dev/null || echo 0)
if [ "$port" -eq 0 ] || ! port_free "$port"; then
  port=$((20000 + RANDOM % 20000))
  while ! port_free "$port"; do port=$((20000 + RANDOM % 20000)); done
  echo "$port" >"$www/port"
fi
web_setup="$www/setup-studio-web"
full_name="setup-studio-full"
# The address is in the package: the port is part of its key.
cached "$web_setup" "$package_key-$port" pack_setup "$web_setup" "$suite/suite.xml" "$content" \
  --remote "http://127.0.0.1:$port/$full_name"
ln -f "$peer_7z" "$www/peer.7z"

mkdir -p "$work/nginx/tmp"
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server { listen 127.0.0.1:$port; root $www; location / { } }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
cat "$www/$full_name" "$web_setup" >/dev/null

for run in $(seq "$runs"); do
  echo "download, run $run of $runs..." >&2
  fresh_machine
  (cd "$work" && measure download "$web_setup" /Q /EULA=Accept)
  check_installed "$install_dir/$full_name.log" "$suite"
  cmp -s "$install_dir/$full_name" "$www/$full_name" || fail "the kept copy differs from the served file"
  rm -rf "$target" "$work/peer.7z"
  measure curl-7z sh -c "curl -s -f -o '$work/peer.7z' 'http://127.0.0.1:$port/peer.7z' &&
    7z x -y -bd '-p$peer_password' '-o$target' '$work/peer.7z' >/dev/null"
  check_tree "$target" "$suite"
  rm -rf "$target" "$work/peer.7z"
done
kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
trap - EXIT
time_row "download and install vs curl -o + 7z x" download curl-7z "curl + 7z x" "<= 1.10"

# ---- start-up ---------------------------------------------------------------------
# A quiet run of a package with three bundles, one of them installed, loads
# the package and the installed copy, makes every start-up decision and then
# ends with exit code 7 (a quiet run needs a single bundle): the time until
# the first step. The peer lists an archive of the same three suites with
# the same length of password.
startup="$cache/startup"
mkdir -p "$startup"
bundle_args=()
for name in Alpha Beta Gamma; do
  cached "$startup/$name/md5" "$suite_key" make_suite "$startup/$name" 1 "$name"
  bundle_args+=(--bundle "$startup/$name/suite.xml=$startup/$name/content")
done
pack_trio() { "$pack" build --no-check --image "$setup_image" "${bundle_args[@]}" -o "$startup/setup-trio.tmp" >/dev/null; }
make_trio_7z() {
  (cd "$startup" && 7z a -bd -t7z "-mx=$level" "-p$peer_password" "$startup/trio.7z.tmp" \
    Alpha/content Beta/content Gamma/content >/dev/null)
}
cached "$startup/setup-alpha" "$package_key" pack_setup "$startup/setup-alpha" "$startup/Alpha/suite.xml" \
  "$startup/Alpha/content"
cached "$startup/setup-trio" "$package_key" pack_trio
cached "$startup/trio.7z" "$suite_key" make_trio_7z

fresh_machine
(cd "$work" && "$startup/setup-alpha" /Q /EULA=Accept >/dev/null) || fail "installing the Alpha suite"
check_installed "$program_files/Velmora 14.2/Alpha/setup-alpha.log" "$startup/Alpha"
# Once with the debug trace: the run must stop where it should.
status=0
(cd "$work" && "$startup/setup-trio" /Q /EULA=Accept /DEBUG >/dev/null 2>&1) || status=$?
if [ "$status" -ne 7 ] || ! grep -a -q "Init complete" "$work/setup_trace.log" ||
  ! grep -a -q "Quiet mode not supported" "$work/setup_trace.log" ||
  ! grep -a -q "connected to: .*setup-alpha" "$work/setup_trace.log"; then
  fail "the three-bundle run ended with $status, not after a complete start-up with the installed copy" \
    "(trace: $work/setup_trace.log)"
fi
# Start-up and the tiny install take a tenth of a second, where this
# machine's noise moves a single run by a quarter: four times the runs.
quick_runs=$((runs * 4))
for run in $(seq "$quick_runs"); do
  echo "start-up, run $run of $quick_runs..." >&2
  (cd "$work" && expect_exit 7 startup "$startup/setup-trio" /Q /EULA=Accept)
  measure 7z-l 7z l -bd "-p$peer_password" "$startup/trio.7z"
done
time_row "start-up, 3 bundles, 1 installed vs 7z l" startup 7z-l "7z l" "<= 1.25"

# ---- a tiny install ------------------------------------------------------------------
# One small file: the fixed cost of an install (program and plug-in loading,
# the key derivation of a 112-character password, the registry) against
# `7z x` of a 7z of the same file with a password of the same length.
tiny="$cache/tiny"
make_tiny() {
  mkdir -p "$tiny/content/Tiny/Source"
  printf '// Velmora Tiny\r\nnamespace Velmora.Tiny { public static class Version { } }\r\n' \
    >"$tiny/content/Tiny/Source/Version.cs"
  echo 1 >"$tiny/file-count"
  cat >"$tiny/tiny.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<Setup Full="true" FileCount="1">
  <ProductInformation>
    <PublicName>Tiny</PublicName>
    <Version>14.2.5.0</Version>
  </ProductInformation>
  <Eula>VELMORA END-USER LICENSE AGREEMENT</Eula>
  <Products>
    <Product Name="Tiny" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Tiny</PublicName>
        <Version>14.2.5.0</Version>
      </ProductInformation>
      <Mapping>
        <CopyItem Source="Tiny\Source" DestTemplate="[QXSRC]\Tiny" IsDirectory="true" />
      </Mapping>
    </Product>
  </Products>
</Setup>
XML
  md5sum "$tiny/content/Tiny/Source/Version.cs" | cut -c1-32 >"$tiny/md5.tmp"
}
mkdir -p "$tiny"
cached "$tiny/md5" "$suite_key-$(mtime "$0")" make_tiny
cached "$tiny/setup-tiny" "$package_key" pack_setup "$tiny/setup-tiny" "$tiny/tiny.xml" "$tiny/content"
# The peer's password is as long as the package key (the key derivation
# costs the same); the key itself stays inside the package.
tiny_peer_name="7z x"
tiny_password=$peer_password
cached "$tiny/tiny.7z" "$suite_key" make_7z "$tiny/tiny.7z" "$tiny/content"
tiny_dir="$program_files/Velmora 14.2/Tiny"
for run in $(seq "$quick_runs"); do
  echo "tiny install, run $run of $quick_runs..." >&2
  fresh_machine
  (cd "$work" && measure tiny "$tiny/setup-tiny" /Q /EULA=Accept)
  check_installed "$tiny_dir/setup-tiny.log" "$tiny"
  rm -rf "$target"
  measure tiny-7z 7z x -y -bd "-p$tiny_password" "-o$target" "$tiny/tiny.7z"
  check_tree "$target" "$tiny"
done
time_row "tiny install (1 file) vs 7z x" tiny tiny-7z "$tiny_peer_name" "<= 1.10"

# The self check must see damage: one byte changed near the end.
cp "$tiny/setup-tiny" "$work/setup-damaged"
at=$(($(stat -c %s "$work/setup-damaged") - 40))
byte=$(od -An -tu1 -j "$at" -N1 "$work/setup-damaged")
# shellcheck disable=SC2059  # the format is the changed byte
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$work/setup-damaged" bs=1 seek="$at" conv=notrunc 2>/dev/null
expect_exit 1 self-check-damaged "$package_tool" self-check "$work/setup-damaged"

# ---- peak memory: 1 GiB, and the ceiling ---------------------------------------------
# 7-Zip decodes LZMA2 blocks side by side, each thread holding its block's
# packed input and a 16 MiB output block, so the peak follows the least
# compressible blocks of the content, up to the size of a block. Random
# bytes make every block as large as it can be: that peak is the ceiling.
# The goal is a ceiling that does not grow with the suite, with the real
# content under it.
incompressible_dir() { echo "$cache/incompressible-$1MiB"; }
ensure_incompressible_suite() {
  local dir
  dir=$(incompressible_dir "$1")
  cached "$dir/md5" "$suite_key" make_suite "$dir" "$1" Studio incompressible-suite
}
# peak_runs LIST SUITE-DIR: packs the suite once, installs it on a fresh
# machine (peak memory barely varies from run to run: three runs are plenty).
peak_runs() {
  local list=$1 dir=$2
  mkdir -p "$dir/packages"
  cached "$dir/packages/setup-studio" "$package_key" pack_setup "$dir/packages/setup-studio" "$dir/suite.xml" \
    "$dir/content"
  for run in $(seq "$((runs < 3 ? runs : 3))"); do
    echo "$list, run $run..." >&2
    fresh_machine
    (cd "$work" && measure "$list" "$dir/packages/setup-studio" /Q /EULA=Accept)
    check_installed "$install_dir/setup-studio.log" "$dir"
  done
  rm -rf "$machine_root"
}
peak_ratio() { awk -v a="$(median_of "$1" 2)" -v b="$(median_of "$2" 2)" 'BEGIN { r = a / b; print r, r, r }'; }
if [ "$memory_pass" -eq 1 ] && [ "$size_mib" -ne "$memory_mib" ]; then
  ensure_suite "$memory_mib"
  peak_runs install-big "$(suite_dir "$memory_mib")"
  for mib in "$size_mib" "$memory_mib"; do
    ensure_incompressible_suite "$mib"
    peak_runs "ceiling-$mib" "$(incompressible_dir "$mib")"
  done
  add_row "peak memory of the install, $memory_mib vs $size_mib MiB" "$(peak_text install-big)" \
    "$size_mib MiB $(peak_text install)" "$(peak_ratio install-big install)" ""
  add_row "peak memory ceiling (random bytes), $memory_mib vs $size_mib MiB" "$(peak_text "ceiling-$memory_mib")" \
    "$size_mib MiB $(peak_text "ceiling-$size_mib")" "$(peak_ratio "ceiling-$memory_mib" "ceiling-$size_mib")" "<= 1.05"
  add_row "peak memory at $memory_mib MiB vs the ceiling" "$(peak_text install-big)" \
    "ceiling $(peak_text "ceiling-$memory_mib")" "$(peak_ratio install-big "ceiling-$memory_mib")" "<= 1.00"
else
  add_row "peak memory of the install, $memory_mib vs $size_mib MiB" "not measured (--memory)" \
    "$size_mib MiB $(peak_text install)" "- - -" ""
fi

# ---- velmora-pack --method ---------------------------------------------------------------
methods=(lzma2 deflate copy)
if "$pack" --help 2>&1 | grep -q -- '--method'; then
  for method in "${methods[@]}"; do
    cached "$packages/setup-$method" "$package_key" pack_setup "$packages/setup-$method" "$suite/suite.xml" \
      "$content" --method "$method"
  done
  for run in $(seq "$runs"); do
    for method in "${methods[@]}"; do
      echo "method $method, run $run of $runs..." >&2
      install_and_peer "install-$method" "7z-x-$method" "" "$packages/setup-$method" \
        7z x -y -bd "-p$peer_password" "-o$target" "$peer_7z"
    done
  done
  for method in "${methods[@]}"; do
    size_row "--method $method: package size vs plain 7z" "$packages/setup-$method" "$peer_7z" "7z" ""
    time_row "--method $method: quiet install vs 7z x" "install-$method" "7z-x-$method" "7z x" ""
  done
else
  add_row "--method lzma2, deflate, copy" "not measured: velmora-pack has no --method" "-" "- - -" ""
fi
rm -rf "$machine_root" "$target"

# ---- velmora-pack --block-size ------------------------------------------------------------
# The LZMA2 block is what one decoding thread holds (about twice over): larger
# blocks compress a little better and leave room in the decoder's 64 MiB
# budget for fewer threads. The package size and the install for each.
block_sizes=(1 2 4 16)
for mib in "${block_sizes[@]}"; do
  cached "$packages/setup-block-$mib" "$package_key" pack_setup "$packages/setup-block-$mib" "$suite/suite.xml" \
    "$content" --block-size "$mib"
done
for run in $(seq "$runs"); do
  for mib in "${block_sizes[@]}"; do
    echo "block size $mib MiB, run $run of $runs..." >&2
    install_and_peer "install-block-$mib" "tar-x-block-$mib" "" "$packages/setup-block-$mib" \
      tar xf "$peer_zst" -C "$target"
  done
done
for mib in "${block_sizes[@]}"; do
  size_row "--block-size $mib: package size vs plain 7z" "$packages/setup-block-$mib" "$peer_7z" "7z" ""
  time_row "--block-size $mib: quiet install vs tar xf" "install-block-$mib" "tar-x-block-$mib" "tar xf" ""
  budget_row "--block-size $mib: peak memory of the install" "install-block-$mib"
done
rm -rf "$machine_root" "$target"

# ---- RESULTS.md and the chart ---------------------------------------------------------------
two_places() { awk -v v="$1" 'BEGIN { if (v == "-") print "-"; else printf "%.2f\n", v }'; }
verdict() {
  awk -v r="$1" -v goal="$2" 'BEGIN {
    if (r == "-" || goal == "") { print "-"; exit }
    split(goal, g, " ")
    print ((g[1] == "<=" ? r <= g[2] + 0 : r >= g[2] + 0) ? "met" : "missed")
  }'
}
results_md="$repo/bench/RESULTS.md"
chart="$repo/bench/ratios.png"
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo "# Benchmark results"
  echo
  echo "Produced by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
  echo
  echo "- Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory, Linux $(uname -r)"
  echo "- Suite: $size_mib MiB, $file_count files ($(du -sb "$content" | awk '{ printf "%.1f MiB", $1 / 1048576 }')); level $level"
  echo "- $runs interleaved runs per figure ($quick_runs for start-up and the tiny install, $rounds rounds"
  echo "  for long-range decoding); times are medians; the ratio is ours / peer"
  echo "  (for long-range decoding: memcpy's time / the decoder's, a speed ratio), its median,"
  echo "  smallest and largest of the runs."
  echo
  echo "| Figure | Ours | Peer | Ratio | Min | Max | Goal | Verdict |"
  echo "|---|---|---|---:|---:|---:|---|---|"
  while IFS=$'\x1f' read -r figure ours peer ratio goal; do
    read -r median low high <<<"$ratio"
    echo "| $figure | $ours | $peer | $(two_places "$median") | $(two_places "$low") | $(two_places "$high") | ${goal:--} | $(verdict "$median" "$goal") |"
  done <"$rows"
} >"$results_md"

awk -F'\x1f' '{ split($4, r, " "); if (r[1] != "-") printf "\"%s\" %s %s %s\n", $1, r[1], r[2], r[3] }' "$rows" \
  >"$work/chart.dat"
gnuplot <<GNUPLOT
set terminal pngcairo size 1200,700 noenhanced font ",10"
set output "$chart"
set title "velmora-setup against its peers ($size_mib MiB suite, median of $runs runs, bars: min to max)"
set ylabel "ratio (ours / peer; decoding: speed)"
set style data histograms
set style histogram errorbars gap 1 lw 1
set style fill solid 0.6 border -1
set xtics rotate by -35 left
set bmargin 12
set rmargin 16
set yrange [0:*]
set grid ytics
set arrow from graph 0, first 1 to graph 1, first 1 nohead dashtype 2 lc rgb "#aa0000"
plot "$work/chart.dat" using 2:3:4:xtic(1) notitle lc rgb "#4477aa"
GNUPLOT

cat "$results_md"
echo "wrote $results_md and $chart" >&2
