#!/usr/bin/env bash
# One large body over several connections: Hopvane with "Connections per
# download" (maxconnections) 1, 8 and 16 against aria2c with as many
# connections, from a private nginx on 127.0.0.1 that holds each connection
# back (limit_rate), and the same body without the limit.
#
# Usage: bench/segments.sh [--hopvane EXE] [--size 1G] [--rate 20m] [--runs N] [--out FILE]
#
#   --hopvane EXE  the built program (default: built as Release in build-release/)
#   --size SIZE    the body, bytes with an optional K, M or G suffix (default 1G)
#   --rate RATE    nginx's limit_rate per connection (default 20m)
#   --runs N       runs of each row, the median counted (default 1)
#   --out FILE     Markdown copy of the table (default bench/out/segments.md)
#
# Each row gives the wall time until the whole file is in its folder, the
# most GETs nginx answered at one time, the TCP connections that served it
# (counted in nginx's log, one per distinct connection number), and the CPU
# seconds per GiB of the downloading process
# (the Hopvane server's, read from /proc, or aria2c's own). The Hopvane rows
# run a fresh server per setting, its settings file beside a private copy.
# Needs nginx and aria2c (installed with apt-get when missing) and twice the
# body's size of disk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
hopvane_exe=""
size=1G
rate=20m
runs=1
out_file=$root/bench/out/segments.md

log() { echo "segments: $*" >&2; }
die() { log "error: $*"; exit 1; }
while [ $# -gt 0 ]; do
  case $1 in
    --hopvane) hopvane_exe=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --out) out_file=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "runs must be a whole number from 1"
[[ $rate =~ ^[0-9]+[km]?$ ]] || die "bad rate '$rate' (nginx's limit_rate: 20m, 512k)"
[[ $size =~ ^([0-9]+)([KMG]?)$ ]] || die "bad size '$size'"
bytes=${BASH_REMATCH[1]}
case ${BASH_REMATCH[2]} in K) bytes=$((bytes << 10)) ;; M) bytes=$((bytes << 20)) ;; G) bytes=$((bytes << 30)) ;; esac

find_nginx() { command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true; }
need=()
[ -n "$(find_nginx)" ] || need+=(nginx-light)
command -v aria2c >/dev/null || need+=(aria2)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
nginx_bin=$(find_nginx)
if [ -z "$hopvane_exe" ]; then
  log "building Hopvane (Release) in build-release/"
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build-release" hopvane hopvane-window >/dev/null
  hopvane_exe=$root/build-release/app/hopvane
fi
[ -x "$hopvane_exe" ] && [ -x "$hopvane_exe-window" ] || die "no $hopvane_exe with its -window beside it"

work=$(mktemp -d "${TMPDIR:-/tmp}/hopvane-segments.XXXXXX")
nginx_pid=""
server_pid=""
slot=""
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  [ -z "$nginx_pid" ] || { kill -TERM "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; }
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

avail=$(df --output=avail -B1 "$work" | tail -1 | tr -d ' ')
[ "$avail" -ge $((bytes * 2 + (64 << 20))) ] || die "$work has $((avail >> 20)) MiB free, $((bytes * 2 >> 20)) MiB needed"
mkdir -p "$work/www/lim" "$work/nginx/tmp" "$work/dl"
log "generating a body of $bytes bytes"
head -c "$bytes" /dev/urandom >"$work/www/body.bin"
ln "$work/www/body.bin" "$work/www/lim/body.bin"
sum=$(md5sum <"$work/www/body.bin" | cut -d' ' -f1)

# ---- nginx: /lim/ held back per connection, / as fast as it goes -------------
user_line=""
[ "$(id -u)" -ne 0 ] || user_line="user $(id -un) $(id -gn);"
temp_lines="client_body_temp_path $work/nginx/tmp/body;"
for m in proxy fastcgi uwsgi scgi; do
  [[ $("$nginx_bin" -V 2>&1) == *"--without-http_${m}_module"* ]] || temp_lines+=" ${m}_temp_path $work/nginx/tmp/$m;"
done
port=$((20000 + RANDOM % 12000))
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 512; }
http {
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  $temp_lines
  log_format conn '\$connection \$request_method \$args \$status \$msec \$request_time';
  access_log $work/nginx/access.log conn;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /lim/ { limit_rate $rate; }
  }
}
EOF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" >"$work/nginx/out.log" 2>&1 &
nginx_pid=$!
for ((i = 0; i < 500; i++)); do
  curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/lim/" && break
  kill -0 "$nginx_pid" 2>/dev/null || die "nginx did not start: $(tail -3 "$work/nginx/error.log")"
  sleep 0.01
done
base="http://127.0.0.1:$port"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tick_hz=$(getconf CLK_TCK)
# Distinct connections that served GETs tagged run=$1.
connections_of() { awk -v tag="run=$1" '$2 == "GET" && $3 == tag {c[$1] = 1} END {print length(c)}' "$work/nginx/access.log"; }
# The most GETs tagged run=$1 that nginx was answering at one time: each
# one's span ends at $msec and lasted $request_time.
most_at_once() {
  awk -v tag="run=$1" '$2 == "GET" && $3 == tag {printf "%.3f 1\n%.3f -1\n", $5 - $6, $5}' "$work/nginx/access.log" |
    sort -k1,1n -k2,2n | awk '{n += $2; if (n > most) most = n} END {print most + 0}'
}

# Each download's GETs carry run=N, N counted in a file: the rows run in
# command substitutions, whose subshells would each count from the same
# value and tag every row alike.
next_run_id() {
  local n
  n=$(($(cat "$work/run_id" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$work/run_id"
  run_id=$n
}
# A fresh Hopvane server whose settings hold maxconnections=$1, in a
# private runtime folder, where its slot is a file whose state word says
# when it serves (2: free).
start_server() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""; }
  rm -rf "$work/app" "$work/runtime"
  mkdir -p "$work/app"
  mkdir -m 700 "$work/runtime"
  cp "$hopvane_exe" "$work/app/hopvane"
  cp "$hopvane_exe-window" "$work/app/hopvane-window"
  printf '[config]\nmaxconnections=%s\n' "$1" >"$work/app/hopvane.ini"
  slot="hopvane-segments-$$-$RANDOM"
  export HOPVANE_SLOT_NAME=$slot XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
  "$work/app/hopvane" >"$work/app/server.log" 2>&1 &
  server_pid=$!
  local i
  for ((i = 0; i < 1000; i++)); do
    kill -0 "$server_pid" 2>/dev/null || die "the Hopvane server did not start: $(tail -3 "$work/app/server.log")"
    [ "$(od -An -t d4 -j 16384 -N 4 "$work/runtime/$slot" 2>/dev/null | tr -d ' ')" != 2 ] || return 0
    sleep 0.01
  done
  die "the Hopvane server did not free its slot within 10 s"
}
# Prints "seconds connections cpu-per-GiB" of one download of $1 (a path).
hopvane_once() {
  next_run_id
  rm -rf "$work/dl"/*
  local before t0 t1 target=$work/dl/body.bin
  before=$(cpu_ticks "$server_pid")
  t0=${EPOCHREALTIME/./}
  local rc=0
  "$work/app/hopvane" -d "$work/dl" "$base$1?run=$run_id" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || die "the client did not hand its job over (exit $rc)"
  # The file appears under its name only once it is whole.
  while [ ! -e "$target" ]; do
    kill -0 "$server_pid" 2>/dev/null || die "the Hopvane server died"
    sleep 0.005
  done
  t1=${EPOCHREALTIME/./}
  [ "$(md5sum <"$target" | cut -d' ' -f1)" = "$sum" ] || die "Hopvane's file differs from the body"
  echo "$(((t1 - t0) / 1000)) $(connections_of "$run_id") $(((($(cpu_ticks "$server_pid") - before) * 1000 / tick_hz) * (1 << 30) / bytes)) $(most_at_once "$run_id")"
}
aria_once() {  # path connections
  next_run_id
  rm -rf "$work/dl"/*
  local t0 t1 times
  t0=${EPOCHREALTIME/./}
  TIMEFORMAT='%U %S'
  times=$( { time aria2c -q -x "$2" -s "$2" -k 1M -d "$work/dl" -o body.bin --allow-overwrite=true \
    --auto-file-renaming=false "$base$1?run=$run_id" >/dev/null 2>&1; } 2>&1 )
  t1=${EPOCHREALTIME/./}
  [ "$(md5sum <"$work/dl/body.bin" | cut -d' ' -f1)" = "$sum" ] || die "aria2c's file differs from the body"
  local cpu_ms
  cpu_ms=$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$times")
  echo "$(((t1 - t0) / 1000)) $(connections_of "$run_id") $((cpu_ms * (1 << 30) / bytes)) $(most_at_once "$run_id")"
}
median_of() {  # command...: runs it $runs times, prints the run of the median time
  local lines=()
  for ((r = 0; r < runs; r++)); do lines+=("$("$@")"); done
  printf '%s\n' "${lines[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

median_line() {  # lines on stdin: the one of the median time
  sort -n | sed -n "$(((runs + 1) / 2))p"
}

declare -A row
for n in 1 8 16; do
  start_server "$n"
  log "Hopvane, maxconnections $n, $rate per connection"
  row[h$n-lim]=$(median_of hopvane_once /lim/body.bin)
done
# The two rows without the limit are compared with each other, and a run
# lasts about a second while the machine's load drifts over minutes: their
# runs alternate, each on a fresh server of its setting.
free1=()
free8=()
for ((r = 0; r < runs; r++)); do
  log "Hopvane, maxconnections 1 and 8 in turn, no limit (run $((r + 1)) of $runs)"
  start_server 1
  free1+=("$(hopvane_once /body.bin)")
  start_server 8
  free8+=("$(hopvane_once /body.bin)")
done
row[h1-free]=$(printf '%s\n' "${free1[@]}" | median_line)
row[h8-free]=$(printf '%s\n' "${free8[@]}" | median_line)
kill -TERM "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
for n in 8 16; do
  log "aria2c -x $n -s $n -k 1M, $rate per connection"
  row[a$n-lim]=$(median_of aria_once /lim/body.bin "$n")
done
log "aria2c -x 8 -s 8 -k 1M, no limit"
row[a8-free]=$(median_of aria_once /body.bin 8)

fmt_row() {  # label key
  read -r ms conns cpu most <<<"${row[$2]}"
  printf '| %s | %d.%03d | %s | %s | %d.%03d |\n' "$1" $((ms / 1000)) $((ms % 1000)) "$most" "$conns" $((cpu / 1000)) $((cpu % 1000))
}
ratio() {  # key key: time of the first over the second
  local a b
  read -r a _ <<<"${row[$1]}"
  read -r b _ <<<"${row[$2]}"
  awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}'
}
cpu_ratio() {
  local a b
  read -r _ _ a <<<"${row[$1]}"
  read -r _ _ b <<<"${row[$2]}"
  awk -v a="$a" -v b="$b" 'BEGIN {if (b == 0) print "-"; else printf "%.2f", a / b}'
}
mkdir -p "$(dirname "$out_file")"
{
  echo "Body $bytes bytes from nginx on 127.0.0.1, limit_rate $rate per connection on the limited rows; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end, $(date -u '+%Y-%m-%d %H:%M UTC'); median of $runs run(s)."
  echo
  echo "| Row | Seconds | Most at once | Connections | CPU s per GiB |"
  echo "|---|---|---|---|---|"
  fmt_row "Hopvane, maxconnections 1, limited" h1-lim
  fmt_row "Hopvane, maxconnections 8, limited" h8-lim
  fmt_row "aria2c -x 8 -s 8 -k 1M, limited" a8-lim
  fmt_row "Hopvane, maxconnections 16, limited" h16-lim
  fmt_row "aria2c -x 16 -s 16 -k 1M, limited" a16-lim
  fmt_row "Hopvane, maxconnections 1, no limit" h1-free
  fmt_row "Hopvane, maxconnections 8, no limit" h8-free
  fmt_row "aria2c -x 8 -s 8 -k 1M, no limit" a8-free
  echo
  echo "Limited: Hopvane 8 / aria2c 8 = $(ratio h8-lim a8-lim), Hopvane 8 / Hopvane 1 = $(ratio h8-lim h1-lim), Hopvane 16 / aria2c 16 = $(ratio h16-lim a16-lim); no limit: Hopvane 8 / Hopvane 1 = $(ratio h8-free h1-free); CPU per GiB, Hopvane 8 / aria2c 8: limited $(cpu_ratio h8-lim a8-lim), no limit $(cpu_ratio h8-free a8-free)."
} | tee "$out_file"
