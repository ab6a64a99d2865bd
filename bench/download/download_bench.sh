#!/usr/bin/env bash
# Quiet install of a generated suite whose data file is remote, served by
# nginx on the loopback, against `curl -o` of a plain LZMA2 + AES 7z archive
# of the same files from the same nginx followed by `7z x` of it. Reading
# while downloading should overlap the two: goal install <= 1.1 x (curl + 7z).
# Also: the same install when the local file is already complete (no
# download) and when half of it is there (a resume after 50 %); the resume
# should cost half of the download (time above the complete-file install,
# and the bytes nginx sent). Wall times are medians of 3 runs, each on a
# fresh machine root or a fresh target folder, with the inputs in the page
# cache for all alike.
#
# usage: velmora-bench-download [SIZE-MIB]   (default 256)
# The suite, the remote file and the peer archive are built once and kept
# under /tmp/velmora-bench-download/<SIZE>MiB/ (rebuilt whenever the setup
# program or velmora-pack is newer); nginx runs from a work folder of its own.
set -euo pipefail

size_mib=${1:-256}
runs=3
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$here/../.." && pwd)
helper="$build/bench/install/velmora-bench-install-helper"
setup_image="$build/app/setup"
pack="$build/tools/bin/velmora-pack"
machine_tool="$build/tools/bin/velmora-machine"
nginx=/usr/sbin/nginx
# Password of the peer 7z archive: a benchmark fixture, not a secret.
peer_password=${VELMORA_BENCH_PEER_PASSWORD:-bench-peer-7zAES}

cache="/tmp/velmora-bench-download/${size_mib}MiB"
work="/tmp/velmora-bench-download/run"
www="$cache/www"
content="$cache/content"
setup_name="setup-studio"
full_name="$setup_name-full"
web_setup="$www/$setup_name-web"
peer_7z="$www/peer.7z"

for program in "$helper" "$setup_image" "$pack" "$machine_tool" "$nginx"; do
  [ -x "$program" ] || { echo "missing $program: build the project, run scripts/install-deps.sh" >&2; exit 1; }
done
for command in 7z curl; do
  command -v "$command" >/dev/null || { echo "missing $command (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# ---- nginx on a free loopback port ----------------------------------------
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
mkdir -p "$cache" "$www"
port=$(cat "$cache/port" 2>/dev/null || echo 0)
if [ "$port" -eq 0 ] || ! port_free "$port"; then
  port=$((20000 + RANDOM % 20000))
  while ! port_free "$port"; do port=$((20000 + RANDOM % 20000)); done
  echo "$port" >"$cache/port"
  rm -f "$web_setup"  # the address is in the package
fi
address="http://127.0.0.1:$port/$full_name"

# ---- fixtures, built once -------------------------------------------------
if [ ! -f "$cache/content.done" ]; then
  echo "generating a ${size_mib} MiB suite..." >&2
  rm -f "$web_setup" "$peer_7z"
  "$helper" suite "$cache" "$size_mib" >"$cache/file-count"
  touch "$cache/content.done"
fi
file_count=$(cat "$cache/file-count")
if [ ! -f "$web_setup" ] || [ "$setup_image" -nt "$web_setup" ] || [ "$pack" -nt "$web_setup" ]; then
  echo "packing the remote setup..." >&2
  "$pack" build --image "$setup_image" --remote "$address" --bundle "$cache/suite.xml=$content" \
    -o "$web_setup.tmp" >/dev/null
  mv "$web_setup.tmp" "$web_setup"
fi
if [ ! -f "$peer_7z" ]; then
  echo "building the 7z archive..." >&2
  (cd "$content" && 7z a -bd -t7z -m0=lzma2 -mx=5 -mmt=1 -mhe=off "-p$peer_password" "$peer_7z.tmp" . >/dev/null)
  mv "$peer_7z.tmp" "$peer_7z"
fi

rm -rf "$work"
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
  log_format sent '\$uri "\$http_range" \$status \$body_bytes_sent';
  access_log $work/nginx/access.log sent;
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

# ---- measuring --------------------------------------------------------------
machine_root="$work/machine"
target="$work/target"
export VELMORA_MACHINE_ROOT="$machine_root"
install_dir="$machine_root/drive_c/Program Files (x86)/Velmora 14.2/Studio"
full_size=$(stat -c %s "$www/$full_name")

measure() {
  local list=$1
  shift
  sync
  if ! "$helper" measure "$@" >>"$work/$list"; then
    echo "failed: $*" >&2
    return 1
  fi
}
median() { sort -g -k"$2","$2" "$work/$1" | awk -v c="$2" 'NR == 2 { print $c }'; }

fresh_machine() {
  rm -rf "$machine_root"
  "$machine_tool" init >/dev/null
}

# Appends the bytes nginx sent since the last call to the list (none: drops them).
last_sent=0
record_sent() {
  local total
  total=$(awk '{ s += $NF } END { print s + 0 }' "$work/nginx/access.log" 2>/dev/null || echo 0)
  [ -z "${1:-}" ] || echo $((total - last_sent)) >>"$work/$1"
  last_sent=$total
}

check_installed() {
  local log="$install_dir/$full_name.log"
  local processed
  processed=$(grep -a -o 'Processed file count - [0-9]*' "$log" | tail -n 1 | awk '{ print $NF }')
  if [ "$processed" != "$file_count" ] || ! cmp -s "$install_dir/$full_name" "$www/$full_name"; then
    echo "setup extracted ${processed:-no} of $file_count files or kept a wrong copy (log: $log)" >&2
    exit 1
  fi
}

# A fresh machine whose installation folder holds the first BYTES of the file.
with_local_part() {
  fresh_machine
  mkdir -p "$install_dir"
  head -c "$1" "$www/$full_name" >"$install_dir/$full_name"
}

# Warm the page cache with every input alike.
cat "$www/$full_name" "$web_setup" "$peer_7z" "$setup_image" >/dev/null
record_sent

for run in $(seq "$runs"); do
  echo "run $run of $runs..." >&2
  fresh_machine
  (cd "$work" && measure fresh "$web_setup" /Q /EULA=Accept)
  check_installed
  record_sent fresh-bytes

  with_local_part "$full_size"
  (cd "$work" && measure complete "$web_setup" /Q /EULA=Accept)
  check_installed
  record_sent complete-bytes

  with_local_part $((full_size / 2))
  (cd "$work" && measure resume "$web_setup" /Q /EULA=Accept)
  check_installed
  record_sent resume-bytes

  rm -rf "$target" "$work/peer.7z"
  measure peer sh -c "curl -s -o '$work/peer.7z' 'http://127.0.0.1:$port/peer.7z' && \
    7z x -y -bd '-p$peer_password' '-o$target' '$work/peer.7z' >/dev/null"
  record_sent
  rm -rf "$target" "$work/peer.7z"
  measure curl curl -s -o "$work/peer.7z" "http://127.0.0.1:$port/peer.7z"
  measure 7z-x 7z x -y -bd "-p$peer_password" "-o$target" "$work/peer.7z"
  record_sent
done
rm -rf "$machine_root" "$target"

fresh=$(median fresh 1)
complete=$(median complete 1)
resume=$(median resume 1)
peer=$(median peer 1)
curl_only=$(median curl 1)
seven=$(median 7z-x 1)
bytes() { awk -v b="$(median "$1" 1)" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "MISSED") }'; }

echo
echo "suite: $size_mib MiB, $file_count files; remote file $(mib "$www/$full_name") MiB, 7z $(mib "$peer_7z") MiB"
echo "median wall time of $runs runs:"
printf '  %-36s %8.2f s   nginx sent %s\n' "setup /Q, remote file downloaded" "$fresh" "$(bytes fresh-bytes)"
printf '  %-36s %8.2f s   nginx sent %s\n' "setup /Q, local file complete" "$complete" "$(bytes complete-bytes)"
printf '  %-36s %8.2f s   nginx sent %s\n' "setup /Q, resumed at 50 %" "$resume" "$(bytes resume-bytes)"
printf '  %-36s %8.2f s\n' "curl -o + 7z x" "$peer"
printf '  %-36s %8.2f s\n' "  curl -o alone" "$curl_only"
printf '  %-36s %8.2f s\n' "  7z x alone" "$seven"
echo "ratios:"
r=$(ratio "$fresh" "$peer")
printf '  %-36s %8s   goal <= 1.1: %s\n' "install / (curl + 7z x)" "$r" "$(verdict "$r" 1.1)"
printf '  %-36s %8s\n' "download share (fresh - complete)" \
  "$(awk -v a="$fresh" -v b="$complete" 'BEGIN { printf "%.2f s", a - b }')"
printf '  %-36s %8s\n' "resume share (resume - complete)" \
  "$(awk -v a="$resume" -v b="$complete" 'BEGIN { printf "%.2f s", a - b }')"
r=$(awk -v a="$(median resume-bytes 1)" -v b="$(median fresh-bytes 1)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
printf '  %-36s %8s   goal ~ 0.5\n' "resume bytes / fresh bytes" "$r"
