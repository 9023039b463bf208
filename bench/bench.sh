#!/usr/bin/env bash
# Speed and memory of real downloads by Hopvane, side by side with the curl
# tool, against a private nginx on 127.0.0.1.
#
# Usage: bench/bench.sh [--hopvane EXE] [--httpd EXE] [--sizes "1 1M 100M 2G"]
#                       [--runs N] [--warmup N] [--idle SECONDS] [--clients N]
#                       [--resume SIZE] [--drop SIZE] [--disk-sizes "3G 6G"]
#                       [--out FILE] [--conn-rows] [--small-jobs N]
#                       [--small-batches N] [--small-trace]
#                       [--parallel-jobs N] [--parallel-runs N]
#
# Every option has an environment variable of the same meaning; an option
# given on the command line wins:
#   HOPVANE_EXE         the built program; unset: built in build-release/
#   HOPVANE_TEST_HTTPD  the test HTTP server as a program (hopvane_test_httpd),
#                       which drops connections on purpose; unset: the one
#                       beside a build tree's program, else built in
#                       build-release/
#   BENCH_SIZES         body sizes, bytes with an optional K, M or G (binary)
#                       suffix; the smallest is the baseline of the cadence
#                       and the largest is the one whose peak memory counts
#                       (default "1 1M 100M 2G")
#   BENCH_RUNS          counted runs per size and tool (default 5)
#   BENCH_WARMUP        uncounted runs before them (default 1)
#   BENCH_IDLE_SECONDS  span over which the idle server's CPU time is taken
#                       (default 30)
#   BENCH_CLIENTS       clients started at once for the hand-off (default 100)
#   BENCH_DISK_SIZES    sizes of the bodies-on-disk runs (default "3G 6G"; ""
#                       leaves them out): sparse bodies (they cost no disk to
#                       serve), timed against curl followed by sync(1) of its
#                       file, the fair peer of a finish that syncs, and plain
#                       curl; with the server's peak memory against its idle
#                       peak and CPU seconds per GiB against curl's
#   BENCH_RESUME_SIZE   body of the resume runs (default 1G), served by the
#                       test server, which drops the connection after every
#   BENCH_RESUME_DROP   this many bytes of each answer (default 100M); timed
#                       against `curl -C -` run again until it succeeds
#   BENCH_OUT           Markdown copy of the table (default bench/out/results.md)
#   BENCH_INSTALL       0: never install a missing nginx or curl, exit 77
#   BENCH_CONN_ROWS     1 (or --conn-rows): also the rows of kept connections,
#                       1 MiB over HTTPS with Hopvane and curl both on the
#                       system CA store, and 1 MiB from a server that waits
#                       50 ms before each response, each with the TCP
#                       connections per job of either tool. The HTTPS row
#                       trusts nginx's fresh certificate by adding it to a
#                       copy of the system bundle mounted over it in a
#                       private mount namespace (unshare -m; root), so the
#                       machine's own store is never changed. Default 0.
#   BENCH_SMALL_JOBS    clients started at once with a job of 10 KiB each
#                       (default 1000; 0 leaves the small jobs out), timed
#                       until every file is written and against
#                       `aria2c -i LIST -j 1`, one curl process and
#                       `wget -i LIST` over the same list; with the server's
#                       CPU per job, its VmRSS, the connections per job and
#                       a check that every job was fetched once
#   BENCH_SMALL_BATCHES that many batches of them one after another (default
#                       1), for the server's memory after them all
#   BENCH_SMALL_TRACE   1 (or --small-trace): also count the server's futex
#                       calls and the threads it creates over the first
#                       batch, with perf stat (default 0)
#   BENCH_PARALLEL_JOBS that many jobs of 10 KiB from as many clients at once
#                       (default 0: left out), with maxdownloads 1 and 8 on
#                       fresh servers, against `aria2c -j 8 -i LIST` and
#                       `curl --parallel --parallel-max 8` over the same
#                       files; with the server's VmRSS after them against its
#                       idle VmHWM and its CPU per idle pass of the window
#                       with the ended rows in its list (bench/parallel-jobs.sh)
#   BENCH_PARALLEL_RUNS rounds of them (default 3)
#   BENCH_PARALLEL_IDLE_MS  the idle stretch of each window pass measure
#                       (default 10000: 20 passes of the 500 ms tick)
#   TMPDIR              where the private folder goes (the bodies need
#                       the sum of the sizes plus twice the largest)
#
# What it does: generates the bodies, starts nginx in the foreground on a free
# port of 127.0.0.1 with a configuration of its own, starts one Hopvane
# server (Qt offscreen, private copy, private slot name), then times each
# size with `hopvane -d DIR URL` (until the file in DIR holds every byte)
# and with `curl -s -o FILE URL`, alternating; times the resume of a body
# whose connection drops again and again (Hopvane against a loop of
# `curl -C -`, alternating, on the same server); reads the server's VmHWM
# around the largest size, its CPU time while idle, and hands off many jobs
# at once. The cost beyond the 500 ms cadence, E2E(size) - E2E(smallest), is
# counted from the tick on which the server took the job out of the slot, so
# where in a tick the client happened to start cancels out. It prints one
# Markdown table on standard output, progress on standard error, and stops
# everything and removes its files on any exit (exit 0: table written).
# With the defaults it runs about 10 minutes and needs 7 GiB of disk space.
set -euo pipefail
orig_args=("$@")

root=$(cd "$(dirname "$0")/.." && pwd)
hopvane_exe=${HOPVANE_EXE:-}
sizes=${BENCH_SIZES:-1 1M 100M 2G}
httpd_exe=${HOPVANE_TEST_HTTPD:-}
resume_size=${BENCH_RESUME_SIZE:-1G}
resume_drop=${BENCH_RESUME_DROP:-100M}
runs=${BENCH_RUNS:-5}
warmup=${BENCH_WARMUP:-1}
idle_seconds=${BENCH_IDLE_SECONDS:-30}
clients=${BENCH_CLIENTS:-100}
disk_sizes=${BENCH_DISK_SIZES-3G 6G}
out_file=${BENCH_OUT:-$root/bench/out/results.md}
allow_install=${BENCH_INSTALL:-1}
conn_rows=${BENCH_CONN_ROWS:-0}
small_jobs=${BENCH_SMALL_JOBS:-1000}
small_batches=${BENCH_SMALL_BATCHES:-1}
small_trace=${BENCH_SMALL_TRACE:-0}
par_jobs=${BENCH_PARALLEL_JOBS:-0}
par_runs=${BENCH_PARALLEL_RUNS:-3}

log() { echo "bench: $*" >&2; }
die() { log "error: $*"; exit 1; }
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case $1 in
    --hopvane|--httpd|--sizes|--runs|--warmup|--idle|--clients|--resume|--drop|--out|--disk-sizes|--small-jobs|--small-batches|--parallel-jobs|--parallel-runs)
      [ $# -ge 2 ] || die "$1 needs a value" ;;&
    --hopvane) hopvane_exe=$2; shift 2 ;;
    --httpd) httpd_exe=$2; shift 2 ;;
    --resume) resume_size=$2; shift 2 ;;
    --drop) resume_drop=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --idle) idle_seconds=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --out) out_file=$2; shift 2 ;;
    --disk-sizes) disk_sizes=$2; shift 2 ;;
    --conn-rows) conn_rows=1; shift ;;
    --small-jobs) small_jobs=$2; shift 2 ;;
    --small-batches) small_batches=$2; shift 2 ;;
    --small-trace) small_trace=1; shift ;;
    --parallel-jobs) par_jobs=$2; shift 2 ;;
    --parallel-runs) par_runs=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done

for v in runs warmup idle_seconds clients small_jobs small_batches par_jobs par_runs; do
  [[ ${!v} =~ ^[0-9]+$ ]] || die "$v must be a whole number, not '${!v}'"
done
[ "$runs" -ge 1 ] || die "runs must be at least 1"
[ "$clients" -ge 1 ] || die "clients must be at least 1"

# The HTTPS row's certificate is trusted through the system bundle's path:
# run again in a mount namespace of our own, where that path can be covered.
system_bundle=/etc/ssl/certs/ca-certificates.crt
if [ "$conn_rows" = 1 ] && [ -z "${BENCH_PRIVATE_MOUNTS:-}" ]; then
  [ -f "$system_bundle" ] || die "the HTTPS row needs the system CA bundle at $system_bundle"
  unshare --mount --propagation private true 2>/dev/null ||
    die "the HTTPS row needs a private mount namespace (unshare -m, as root)"
  exec unshare --mount --propagation private env BENCH_PRIVATE_MOUNTS=1 bash "$0" "${orig_args[@]}"
fi

# shellcheck source=bench/small-jobs.sh
. "$root/bench/small-jobs.sh"
# shellcheck source=bench/parallel-jobs.sh
. "$root/bench/parallel-jobs.sh"

# ---- sizes ----------------------------------------------------------------
to_bytes() {
  [[ $1 =~ ^([0-9]+)([KMG]?)$ ]] || die "bad size '$1' (bytes, or a number with K, M or G)"
  local n=${BASH_REMATCH[1]}
  case ${BASH_REMATCH[2]} in
    K) n=$((n << 10)) ;; M) n=$((n << 20)) ;; G) n=$((n << 30)) ;;
  esac
  [ "$n" -ge 1 ] || die "a size must be at least 1 byte"
  echo "$n"
}
label_of() {
  local b=$1
  if ((b >= 1 << 30 && b % (1 << 30) == 0)); then echo "$((b >> 30)) GiB"
  elif ((b >= 1 << 20 && b % (1 << 20) == 0)); then echo "$((b >> 20)) MiB"
  elif ((b >= 1 << 10 && b % (1 << 10) == 0)); then echo "$((b >> 10)) KiB"
  else echo "$b B"; fi
}
read -ra size_list <<<"$sizes"
[ ${#size_list[@]} -ge 1 ] || die "no sizes given"
mapfile -t byte_list < <(for s in "${size_list[@]}"; do to_bytes "$s"; done | sort -n -u)
[ ${#byte_list[@]} -ge 1 ] || die "bad sizes '$sizes'"
base_bytes=${byte_list[0]}
max_bytes=${byte_list[-1]}
read -ra disk_size_list <<<"$disk_sizes"
disk_list=()
[ ${#disk_size_list[@]} -eq 0 ] ||
  mapfile -t disk_list < <(for s in "${disk_size_list[@]}"; do to_bytes "$s"; done | sort -n -u)
max_disk=0
[ ${#disk_list[@]} -eq 0 ] || max_disk=${disk_list[-1]}
resume_bytes=$(to_bytes "$resume_size")
drop_bytes=$(to_bytes "$resume_drop")

# ---- what the machine needs -----------------------------------------------
find_nginx() { command -v nginx || { [ -x /usr/sbin/nginx ] && echo /usr/sbin/nginx; } || true; }
install_packages() {
  if [ "$allow_install" = 0 ]; then log "missing: $*; not installing (BENCH_INSTALL=0)"; exit 77; fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  log "installing: $*"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
need=()
[ -n "$(find_nginx)" ] || need+=(nginx-light)
command -v curl >/dev/null || need+=(curl)
# aria2c is the small jobs' yardstick; without the right to install, they go without it.
{ [ "$small_jobs" -eq 0 ] && [ "$par_jobs" -eq 0 ]; } || [ "$allow_install" = 0 ] || command -v aria2c >/dev/null || need+=(aria2)
[ ${#need[@]} -eq 0 ] || install_packages "${need[@]}"
nginx_bin=$(find_nginx)
[ -n "$nginx_bin" ] || die "nginx is not installed"

# A build tree holds the test server beside the program.
if [ -z "$httpd_exe" ] && [ -n "$hopvane_exe" ]; then
  beside=$(dirname "$hopvane_exe")/../tests/support/http/hopvane_test_httpd
  [ ! -x "$beside" ] || httpd_exe=$beside
fi
if [ -z "$hopvane_exe" ] || [ -z "$httpd_exe" ]; then
  log "building Hopvane and the test server (Release) in build-release/"
  "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DHOPVANE_TESTS=ON >/dev/null
  ninja -C "$root/build-release" hopvane hopvane-window hopvane_test_httpd >/dev/null
  [ -n "$hopvane_exe" ] || hopvane_exe=$root/build-release/app/hopvane
  [ -n "$httpd_exe" ] || httpd_exe=$root/build-release/tests/support/http/hopvane_test_httpd
fi
[ -x "$hopvane_exe" ] || die "no executable at $hopvane_exe"
[ -x "$httpd_exe" ] || die "no test server at $httpd_exe"

# ---- private folder and the cleanup of every exit path --------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/hopvane-bench.XXXXXX")
slot="hopvane-bench-$$-$RANDOM"
nginx_pid=""
httpd_pid=""
far_pid=""
server_pid=""
client_pids=()

stop_pid() {  # pid signal: signal, wait up to 3 s, then SIGKILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill "-$2" "$pid" 2>/dev/null || true
  for ((i = 0; i < 300; i++)); do
    [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
    sleep 0.01
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local rc=$? pid
  trap - EXIT INT TERM HUP
  # Clients run under timeout(1), which passes SIGTERM on to the client.
  for pid in "${client_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${client_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$server_pid" ] || stop_pid "$server_pid" TERM
  [ -z "$nginx_pid" ] || stop_pid "$nginx_pid" TERM
  [ -z "$httpd_pid" ] || stop_pid "$httpd_pid" TERM
  [ -z "$far_pid" ] || stop_pid "$far_pid" TERM
  rm -rf "$work"
  rm -f "/dev/shm/$slot-$(id -u)"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# sleep(1), not `read -t`: a trap that ends the script from inside bash's
# read timer crashes bash 5.2. Long pauses go in steps so a signal is seen.
pause_ms() {
  local end=$((${EPOCHREALTIME/./} + $1 * 1000)) left step
  while left=$(((end - ${EPOCHREALTIME/./}) / 1000)); [ "$left" -gt 0 ]; do
    printf -v step '0.%03d' $((left > 100 ? 100 : left))
    sleep "$step"
  done
}
now_us() { now=${EPOCHREALTIME/./}; }

# A disk run writes at most two copies of its body at once (Hopvane's and curl's).
need_bytes=$((max_bytes * 2 + max_disk * 2 + resume_bytes * 2 + (1 << 20)))
for b in "${byte_list[@]}"; do need_bytes=$((need_bytes + b)); done
avail=$(df --output=avail -B1 "$work" | tail -1 | tr -d ' ')
[ "$avail" -ge "$need_bytes" ] ||
  die "$work has $((avail >> 20)) MiB free; the bodies need $((need_bytes >> 20)) MiB"

# ---- bodies -----------------------------------------------------------------
www=$work/www
mkdir -p "$www/h" "$work/nginx/tmp" "$work/app" "$work/hop" "$work/curl" "$work/handoff" "$work/httpd"
# Letters, digits and dots only: Hopvane turns every other character of a
# derived name into "_".
body_name() { echo "body$1.bin"; }
for b in "${byte_list[@]}"; do
  log "generating a body of $(label_of "$b")"
  head -c "$b" /dev/urandom >"$www/$(body_name "$b")"
done
sparse_name() { echo "sparse$1.bin"; }
for b in "${disk_list[@]}"; do truncate -s "$b" "$www/$(sparse_name "$b")"; done
job_names=()
for ((i = 1; i <= clients; i++)); do
  printf -v n 'job%05d.txt' "$i"
  job_names+=("$n")
  echo "$n" >"$www/h/$n"
done
[ "$small_jobs" -eq 0 ] || small_bodies
[ "$par_jobs" -eq 0 ] || par_bodies
token="hopvane-bench-$RANDOM$RANDOM"
echo "$token" >"$www/token.txt"

# ---- the HTTPS row's certificate -----------------------------------------------
if [ "$conn_rows" = 1 ]; then
  mkdir -p "$work/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem" -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || die "openssl req failed"
  cat "$system_bundle" "$work/tls/cert.pem" >"$work/tls/bundle.crt"
  # Seen only in this namespace, gone with it.
  mount --bind "$work/tls/bundle.crt" "$system_bundle" || die "cannot mount the bundle over $system_bundle"
  # One copy of each body under its own name, for the rows' own counts.
  cp "$www/$(body_name $((1 << 20)))" "$www/tls.bin" 2>/dev/null || head -c $((1 << 20)) /dev/urandom >"$www/tls.bin"
fi

# ---- nginx --------------------------------------------------------------------
nginx_conf() {  # port
  local user_line="" temp_lines="" m
  [ "$(id -u)" -ne 0 ] || user_line="user $(id -un) $(id -gn);"
  # Temp folders would default to system paths; move each one the build has.
  local built
  built=$("$nginx_bin" -V 2>&1)
  temp_lines="client_body_temp_path $work/nginx/tmp/body;"
  for m in proxy fastcgi uwsgi scgi; do
    [[ $built == *"--without-http_${m}_module"* ]] ||
      temp_lines+=" ${m}_temp_path $work/nginx/tmp/$m;"
  done
  cat <<EOF
$user_line
daemon off;
master_process on;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 512; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  $temp_lines
  log_format handoff '\$request_method \$uri \$status';
  log_format conn '\$connection \$ssl_session_reused "\$http_user_agent" \$request_method \$uri \$status';
$( [ "$conn_rows" != 1 ] || cat <<TLS
  server {
    listen 127.0.0.1:$(($1 + 1)) ssl;
    ssl_certificate $work/tls/cert.pem;
    ssl_certificate_key $work/tls/key.pem;
    root $www;
    access_log $work/nginx/tls.log conn;
  }
TLS
)
  server {
    listen 127.0.0.1:$1;
    root $www;
    # Only the small hand-off files are logged, to count their downloads.
    location /h/ { access_log $work/nginx/handoff.log handoff; }
    location /s/ { access_log $work/nginx/small.log conn; }
    location /p/ { access_log $work/nginx/par.log conn; }
  }
}
EOF
}
start_nginx() {
  local attempt port i
  for ((attempt = 0; attempt < 30; attempt++)); do
    # Below Linux's ephemeral range, so no outgoing connection holds it.
    port=$((20000 + RANDOM % 12000))
    nginx_conf "$port" >"$work/nginx/nginx.conf"
    "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
      >>"$work/nginx/stdout.log" 2>&1 &
    nginx_pid=$!
    for ((i = 0; i < 500; i++)); do
      if ! kill -0 "$nginx_pid" 2>/dev/null; then break; fi
      if [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/token.txt" || true)" = "$token" ] &&
        { [ "$conn_rows" != 1 ] ||
          [ "$(curl -s --max-time 2 "https://127.0.0.1:$((port + 1))/token.txt" || true)" = "$token" ]; }; then
        nginx_port=$port
        return 0
      fi
      pause_ms 10
    done
    stop_pid "$nginx_pid" TERM
    nginx_pid=""
    grep -q "Address already in use" "$work/nginx/error.log" 2>/dev/null ||
      die "nginx did not start: $(tail -3 "$work/nginx/error.log" "$work/nginx/stdout.log" 2>/dev/null)"
    : >"$work/nginx/error.log"
  done
  die "no free port for nginx after 30 tries"
}
start_nginx
base_url="http://127.0.0.1:$nginx_port"
log "nginx pid $nginx_pid on port $nginx_port"

# The fault-injecting server of the resume runs: every answer is cut after
# drop_bytes body bytes, so a body takes one request per drop_bytes.
"$httpd_exe" --port-file "$work/httpd/port" "/resume.bin=$resume_bytes,dropevery=$drop_bytes" \
  >"$work/httpd/stdout.log" 2>&1 &
httpd_pid=$!
for ((i = 0; i < 500; i++)); do
  [ ! -s "$work/httpd/port" ] || break
  kill -0 "$httpd_pid" 2>/dev/null || die "the test server did not start: $(tail -3 "$work/httpd/stdout.log")"
  pause_ms 10
done
[ -s "$work/httpd/port" ] || die "the test server gave no port within 5 s"
resume_url="http://127.0.0.1:$(cat "$work/httpd/port")/resume.bin"
log "test server pid $httpd_pid at $resume_url"

# ---- the Hopvane server -------------------------------------------------------
cp "$hopvane_exe" "$work/app/hopvane"
# The window program that the front end becomes to serve, beside it under
# the name it looks for (a build tree's; an installed one lies in libexec).
for window in "$hopvane_exe-window" "$(dirname "$hopvane_exe")/../libexec/hopvane/$(basename "$hopvane_exe")-window"; do
  if [ -x "$window" ]; then cp "$window" "$work/app/hopvane-window"; break; fi
done
app=$work/app/hopvane
mkdir -m 700 "$work/runtime"
export QT_QPA_PLATFORM=offscreen HOPVANE_SLOT_NAME=$slot XDG_RUNTIME_DIR=$work/runtime
unset DISPLAY WAYLAND_DISPLAY
# With a private runtime folder the slot is a file in it.
slot_file=$XDG_RUNTIME_DIR/$slot
slot_state() { od -An -t d4 -j 16384 -N 4 "$slot_file" 2>/dev/null | tr -d ' '; }
# Without a fork, since the waits below ask this every 10 ms.
server_alive() {
  local stat
  read -r stat 2>/dev/null <"/proc/$server_pid/stat" || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
"$app" >"$work/app/server.log" 2>&1 &
server_pid=$!
for ((i = 0; i < 1000; i++)); do
  server_alive || die "the Hopvane server ended at start: $(tail -5 "$work/app/server.log")"
  [ "$(slot_state)" != 2 ] || break  # SLOT_FREE: the server serves the slot
  pause_ms 10
done
[ "$(slot_state)" = 2 ] || die "the Hopvane server did not free its slot within 10 s"
log "Hopvane server pid $server_pid, slot $slot"

file_size() { stat -c %s "$1" 2>/dev/null || echo -1; }
# Waits until FILE holds BYTES bytes; fails after SECONDS or if the server ends.
wait_for_file() {
  local f=$1 bytes=$2 limit_us=$(($3 * 1000000)) start=${EPOCHREALTIME/./}
  # Only an existing file is worth a stat(1).
  until [ -e "$f" ] && [ "$(file_size "$f")" = "$bytes" ]; do
    server_alive || die "the Hopvane server ended while $f was awaited: $(tail -5 "$work/app/server.log")"
    now_us
    [ $((now - start)) -lt "$limit_us" ] ||
      die "$f did not reach $bytes bytes within $3 s (has $(file_size "$f")); server output: $(tail -5 "$work/app/server.log")"
    # Fine steps: the poll's own delay is part of Hopvane's time, never of curl's.
    pause_ms 2
  done
}
limit_for() { echo $((60 + $1 / (20 << 20))); }  # seconds: 60 plus 20 MiB/s

# One timed download by Hopvane; sets elapsed, from the client's start, and
# from_intake, from the tick on which the server took the job out of the slot
# (microseconds). The second does not depend on where in the tick's 500 ms
# the client started, so sizes compare fairly.
run_hopvane() {
  local bytes=$1 name rc=0 start intake
  name=$(body_name "$bytes")
  rm -rf "$work/hop" && mkdir "$work/hop"
  now_us; start=$now
  timeout -k 2 60 "$app" -d "$work/hop" "$base_url/$name" >>"$work/app/client.log" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || die "hopvane -d exited with $rc, not 1"
  while [ "$(slot_state)" = 4 ]; do  # SLOT_POSTED: not taken in yet
    now_us
    [ $((now - start)) -lt 10000000 ] || die "the server did not take the job in within 10 s"
    pause_ms 1
  done
  now_us; intake=$now
  wait_for_file "$work/hop/$name" "$bytes" "$(limit_for "$bytes")"
  now_us; elapsed=$((now - start)) from_intake=$((now - intake))
  cmp -s "$work/hop/$name" "$www/$name" || die "Hopvane's $name differs from the served body"
  rm -f "$work/hop/$name"
}
# One timed download by curl; sets elapsed (microseconds).
run_curl() {
  local bytes=$1 name start
  name=$(body_name "$bytes")
  rm -f "$work/curl/$name"
  now_us; start=$now
  timeout -k 2 "$(limit_for "$bytes")" curl -s -o "$work/curl/$name" "$base_url/$name" ||
    die "curl failed on $name"
  now_us; elapsed=$((now - start))
  [ "$(file_size "$work/curl/$name")" = "$bytes" ] || die "curl's $name is short"
  rm -f "$work/curl/$name"
}
# One timed resume by Hopvane of the body that the test server keeps cutting;
# sets elapsed (microseconds). The file is kept for the comparison.
run_hopvane_resume() {
  local rc=0 start
  rm -rf "$work/hop" && mkdir "$work/hop"
  now_us; start=$now
  timeout -k 2 60 "$app" -d "$work/hop" "$resume_url" >>"$work/app/client.log" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || die "hopvane -d exited with $rc, not 1"
  wait_for_file "$work/hop/resume.bin" "$resume_bytes" "$(limit_for "$resume_bytes")"
  now_us; elapsed=$((now - start))
}
# The same by curl, run again with -C - after every cut until it succeeds.
run_curl_resume() {
  local start rc tries=0 limit=$((resume_bytes / drop_bytes + 5))
  rm -f "$work/curl/resume.bin"
  now_us; start=$now
  while :; do
    rc=0
    timeout -k 2 "$(limit_for "$resume_bytes")" curl -s -C - -o "$work/curl/resume.bin" "$resume_url" || rc=$?
    [ "$rc" -ne 0 ] || break
    tries=$((tries + 1))
    [ "$rc" -eq 18 ] && [ "$tries" -le "$limit" ] || die "curl -C - failed with $rc after $tries cuts"
  done
  now_us; elapsed=$((now - start))
  [ "$(file_size "$work/curl/resume.bin")" = "$resume_bytes" ] || die "curl's resume.bin is short"
}
vm_hwm_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status"; }
cpu_ticks() { awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$server_pid/stat"; }

# ---- downloads, alternating ---------------------------------------------------
declare -A hop_times intake_times curl_times
for b in "${byte_list[@]}"; do
  log "timing $(label_of "$b"): $warmup warm-up and $runs counted runs per tool"
  [ "$b" != "$max_bytes" ] || hwm_before=$(vm_hwm_kib)
  for ((r = 0; r < warmup + runs; r++)); do
    run_hopvane "$b"; h=$elapsed i=$from_intake
    sync
    run_curl "$b"; c=$elapsed
    sync
    if [ "$r" -ge "$warmup" ]; then
      hop_times[$b]+="$h "
      intake_times[$b]+="$i "
      curl_times[$b]+="$c "
    fi
  done
  [ "$b" != "$max_bytes" ] || hwm_after=$(vm_hwm_kib)
done

# ---- kept connections: HTTPS, and a server 50 ms away ------------------------------
# One timed download by Hopvane of $1 (file name $2, $3 bytes), compared with $4;
# sets elapsed (microseconds).
run_hopvane_url() {
  local rc=0 start
  rm -rf "$work/hop" && mkdir "$work/hop"
  now_us; start=$now
  timeout -k 2 60 "$app" -d "$work/hop" "$1" >>"$work/app/client.log" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || die "hopvane -d exited with $rc, not 1"
  wait_for_file "$work/hop/$2" "$3" "$(limit_for "$3")"
  now_us; elapsed=$((now - start))
  cmp -s "$work/hop/$2" "$4" || die "Hopvane's $2 differs from the served body"
  rm -f "$work/hop/$2"
}
run_curl_url() {
  local start
  rm -f "$work/curl/$2"
  now_us; start=$now
  timeout -k 2 "$(limit_for "$3")" curl -s -o "$work/curl/$2" "$1" || die "curl failed on $1"
  now_us; elapsed=$((now - start))
  cmp -s "$work/curl/$2" "$4" || die "curl's $2 differs from the served body"
  rm -f "$work/curl/$2"
}
# TCP connections the far server has accepted so far.
far_connections() {
  local i
  rm -f "$work/far/stats"
  kill -USR1 "$far_pid"
  for ((i = 0; i < 500; i++)); do [ ! -s "$work/far/stats" ] || break; pause_ms 10; done
  awk '/^connections / {print $2}' "$work/far/stats"
}
if [ "$conn_rows" = 1 ]; then
  tls_bytes=$((1 << 20))
  tls_url="https://127.0.0.1:$((nginx_port + 1))/tls.bin"
  log "timing 1 MiB over HTTPS: $warmup warm-up and $runs counted runs per tool"
  tls_hop="" tls_curl=""
  for ((r = 0; r < warmup + runs; r++)); do
    run_hopvane_url "$tls_url" tls.bin "$tls_bytes" "$www/tls.bin"; h=$elapsed
    run_curl_url "$tls_url" tls.bin "$tls_bytes" "$www/tls.bin"; c=$elapsed
    if [ "$r" -ge "$warmup" ]; then tls_hop+="$h " tls_curl+="$c "; fi
  done
  # Distinct connections per tool over every job of the row (warm-up included).
  tls_jobs=$((warmup + runs))
  read -r tls_hop_conns tls_curl_conns < <(awk -v jobs="$tls_jobs" '$0 ~ / \/tls\.bin / {
      if ($0 ~ /"curl\//) c[$1] = 1; else h[$1] = 1 }
    END { nh = 0; nc = 0; for (k in h) nh++; for (k in c) nc++
      printf "%.2f %.2f\n", nh / jobs, nc / jobs }' "$work/nginx/tls.log")

  mkdir -p "$work/far"
  "$httpd_exe" --port-file "$work/far/port" --keep-alive --stats-file "$work/far/stats" \
    "/far.bin=$((1 << 20)),delay=50" >"$work/far/stdout.log" 2>&1 &
  far_pid=$!
  for ((i = 0; i < 500; i++)); do
    [ ! -s "$work/far/port" ] || break
    kill -0 "$far_pid" 2>/dev/null || die "the far test server did not start: $(tail -3 "$work/far/stdout.log")"
    pause_ms 10
  done
  [ -s "$work/far/port" ] || die "the far test server gave no port within 5 s"
  far_url="http://127.0.0.1:$(cat "$work/far/port")/far.bin"
  curl -s -o "$work/far/ref.bin" "$far_url" || die "curl failed on $far_url"
  [ "$(file_size "$work/far/ref.bin")" = $((1 << 20)) ] || die "the far body is short"
  log "timing 1 MiB with 50 ms before each response: $warmup warm-up and $runs counted runs per tool"
  far_hop="" far_curl="" far_hop_conns=0 far_curl_conns=0
  for ((r = 0; r < warmup + runs; r++)); do
    n0=$(far_connections)
    run_hopvane_url "$far_url" far.bin $((1 << 20)) "$work/far/ref.bin"; h=$elapsed
    n1=$(far_connections)
    run_curl_url "$far_url" far.bin $((1 << 20)) "$work/far/ref.bin"; c=$elapsed
    n2=$(far_connections)
    far_hop_conns=$((far_hop_conns + n1 - n0)) far_curl_conns=$((far_curl_conns + n2 - n1))
    if [ "$r" -ge "$warmup" ]; then far_hop+="$h " far_curl+="$c "; fi
  done
  far_per_hop=$(awk -v n="$far_hop_conns" -v j="$((warmup + runs))" 'BEGIN {printf "%.2f", n / j}')
  far_per_curl=$(awk -v n="$far_curl_conns" -v j="$((warmup + runs))" 'BEGIN {printf "%.2f", n / j}')
fi

# ---- resume after cut connections, alternating ------------------------------------
log "timing the resume of $(label_of "$resume_bytes") cut every $(label_of "$drop_bytes"): $warmup warm-up and $runs counted runs per tool"
resume_hop="" resume_curl=""
for ((r = 0; r < warmup + runs; r++)); do
  run_hopvane_resume; h=$elapsed
  sync
  run_curl_resume; c=$elapsed
  cmp -s "$work/hop/resume.bin" "$work/curl/resume.bin" || die "Hopvane's resumed body differs from curl's"
  rm -f "$work/hop/resume.bin" "$work/curl/resume.bin"
  sync
  if [ "$r" -ge "$warmup" ]; then resume_hop+="$h " resume_curl+="$c "; fi
done

# ---- bodies on disk, against curl + sync ------------------------------------------
# Hopvane's time and the server's CPU ticks of one download of a sparse body;
# the file appears under its name only when whole and synced.
run_hopvane_disk() {
  local bytes=$1 name rc=0 start intake t0
  name=$(sparse_name "$bytes")
  rm -rf "$work/hop" && mkdir "$work/hop"
  t0=$(cpu_ticks)
  now_us; start=$now
  timeout -k 2 60 "$app" -d "$work/hop" "$base_url/$name" >>"$work/app/client.log" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] || die "hopvane -d exited with $rc, not 1"
  while [ "$(slot_state)" = 4 ]; do pause_ms 5; done
  now_us; intake=$now
  wait_for_file "$work/hop/$name" "$bytes" "$(limit_for "$bytes")"
  now_us; elapsed=$((now - start)) from_intake=$((now - intake))
  ticks=$(($(cpu_ticks) - t0))
  rm -f "$work/hop/$name"
}
# curl, then sync(1) of its file when $2 is "sync"; sets elapsed and curl's
# own CPU time (user + system, microseconds).
run_curl_disk() {
  local bytes=$1 name start times
  name=$(sparse_name "$bytes")
  rm -f "$work/curl/$name"
  now_us; start=$now
  local rc=0
  times=$( { TIMEFORMAT='%3U %3S'; time timeout -k 2 "$(limit_for "$bytes")" \
    curl -s -o "$work/curl/$name" "$base_url/$name" >/dev/null 2>&1; } 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || die "curl failed on $name with exit code $rc"
  [ "$2" != sync ] || sync "$work/curl/$name"
  now_us; elapsed=$((now - start))
  [ "$(file_size "$work/curl/$name")" = "$bytes" ] || die "curl's $name is short"
  cpu_us=$(awk '{printf "%.0f", ($1 + $2) * 1e6}' <<<"$times")
  rm -f "$work/curl/$name"
}
declare -A disk_hop disk_intake disk_sync disk_curl disk_hop_cpu disk_curl_cpu disk_hwm
clk_tck=$(getconf CLK_TCK)
disk_hwm_idle=$(vm_hwm_kib)
for b in "${disk_list[@]}"; do
  log "bodies on disk, $(label_of "$b"): $warmup warm-up and $runs counted runs per tool"
  for ((r = 0; r < warmup + runs; r++)); do
    sync
    run_hopvane_disk "$b"; h=$elapsed i=$from_intake hc=$((ticks * 1000000 / clk_tck))
    run_curl_disk "$b" sync; cs=$elapsed cc=$cpu_us
    run_curl_disk "$b" plain; c=$elapsed
    if [ "$r" -ge "$warmup" ]; then
      disk_hop[$b]+="$h "; disk_intake[$b]+="$i "; disk_sync[$b]+="$cs "; disk_curl[$b]+="$c "
      disk_hop_cpu[$b]+="$hc "; disk_curl_cpu[$b]+="$cc "
    fi
  done
  disk_hwm[$b]=$(vm_hwm_kib)
done

# ---- idle cost ------------------------------------------------------------------
log "idle cost over $idle_seconds s"
pause_ms 1000
t0=$(cpu_ticks); now_us; w0=$now
pause_ms $((idle_seconds * 1000))
t1=$(cpu_ticks); now_us; w1=$now
server_alive || die "the Hopvane server ended while idle"

# ---- hand-off of many jobs at once ------------------------------------------------
log "hand-off: $clients clients at once"
handoff_limit=$((clients + 30))
now_us; h_start=$now
for n in "${job_names[@]}"; do
  timeout -k 2 "$handoff_limit" "$app" -d "$work/handoff" "$base_url/h/$n" \
    >>"$work/app/client.log" 2>&1 &
  client_pids+=($!)
done
exit_one=0 handed=()
for i in "${!client_pids[@]}"; do
  rc=0
  wait "${client_pids[$i]}" || rc=$?
  [ "$rc" -ne 1 ] || { exit_one=$((exit_one + 1)); handed+=("${job_names[$i]}"); }
done
client_pids=()
now_us; h_exited=$((now - h_start))
log "hand-off: every client ended after $((h_exited / 1000)) ms, $exit_one with code 1; waiting for their files"
[ "$exit_one" -eq "$clients" ] || log "hand-off: client messages: $(sort "$work/app/client.log" | uniq -c | head -3)"
# Only a job whose client reported it handed over can reach its file.
files_limit_us=$(((clients * 5 + 60) * 1000000))
while :; do
  done_files=0
  for n in "${handed[@]}"; do
    [ -s "$work/handoff/$n" ] && done_files=$((done_files + 1))
  done
  now_us
  [ "$done_files" -lt "$exit_one" ] || break
  [ $((now - h_start)) -lt "$files_limit_us" ] || break
  server_alive || break
  pause_ms 100
done
h_files=$((now - h_start))
pause_ms 1000  # a duplicate download would show in the log by now
good_files=0 once=0
for n in "${job_names[@]}"; do
  cmp -s "$work/handoff/$n" "$www/h/$n" && good_files=$((good_files + 1))
  [ "$(grep -c "^GET /h/$n " "$work/nginx/handoff.log" 2>/dev/null)" = 1 ] &&
    once=$((once + 1))
done
extra_files=$(find "$work/handoff" -type f ! -name 'job*.txt' | wc -l)

# ---- many small jobs -------------------------------------------------------------
[ "$small_jobs" -eq 0 ] || small_run
[ "$par_jobs" -eq 0 ] || par_run

# ---- the table --------------------------------------------------------------------
# min, median and max of microsecond values, in seconds
stats() { tr ' ' '\n' | grep . | sort -n | awk '{v[++n] = $1} END {
  m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  printf "%.3f %.3f %.3f\n", v[1] / 1e6, m / 1e6, v[n] / 1e6 }'; }
median_us() { tr ' ' '\n' | grep . | sort -n | awk '{v[++n] = $1} END {
  printf "%.0f\n", (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }'; }
verdict() { if awk "BEGIN {exit !($1)}"; then echo met; else echo missed; fi; }
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

base_median=$(median_us <<<"${intake_times[$base_bytes]}")
base_start_median=$(median_us <<<"${hop_times[$base_bytes]}")
for b in "${byte_list[@]}"; do
  l=$(label_of "$b")
  read -r hmin hmed hmax < <(stats <<<"${hop_times[$b]}")
  read -r cmin cmed cmax < <(stats <<<"${curl_times[$b]}")
  e2e_ratio=$(awk -v h="$hmed" -v c="$cmed" 'BEGIN {printf "%.2f", (c > 0) ? h / c : 0}')
  case $b in
    1) e2e_target=2 ;;                # one byte: start-up and hand-off costs
    $((100 << 20))) e2e_target=1.5 ;; # 100 MiB: the data path
    *) e2e_target="" ;;
  esac
  if [ -n "$e2e_target" ]; then
    row "E2E $l, Hopvane (s)" "$hmin" "$hmed" "$hmax" "<= $e2e_target x curl" \
      "$(verdict "$e2e_ratio <= $e2e_target"): ratio to curl $e2e_ratio"
  else
    row "E2E $l, Hopvane (s)" "$hmin" "$hmed" "$hmax" "" "ratio to curl $e2e_ratio"
  fi
  row "E2E $l, curl (s)" "$cmin" "$cmed" "$cmax" "" ""
  [ "$b" != "$base_bytes" ] || continue
  diffs=""
  for t in ${intake_times[$b]}; do diffs+="$((t - base_median)) "; done
  read -r dmin dmed dmax < <(stats <<<"$diffs")
  ratio=$(awk -v d="$dmed" -v c="$cmed" 'BEGIN {printf "%.2f", (c > 0) ? d / c : 0}')
  start_diff=$(awk -v a="$(median_us <<<"${hop_times[$b]}")" -v z="$base_start_median" \
    'BEGIN {printf "%.3f", (a - z) / 1e6}')
  target="" result="ratio to curl $ratio; from the start: $start_diff s"
  if [ "$b" = "$max_bytes" ]; then
    target="<= 0.7 x curl"
    result="$(verdict "$ratio <= 0.7"): $result"
  fi
  row "E2E $l - E2E $(label_of "$base_bytes"), Hopvane, from intake (s)" "$dmin" "$dmed" "$dmax" "$target" "$result"
done

read -r rhmin rhmed rhmax < <(stats <<<"$resume_hop")
read -r rcmin rcmed rcmax < <(stats <<<"$resume_curl")
resume_ratio=$(awk -v h="$rhmed" -v c="$rcmed" 'BEGIN {printf "%.2f", (c > 0) ? h / c : 0}')
resume_label="$(label_of "$resume_bytes") cut every $(label_of "$drop_bytes")"
row "Resume $resume_label, Hopvane (s)" "$rhmin" "$rhmed" "$rhmax" "<= 1.3 x curl loop" \
  "$(verdict "$resume_ratio <= 1.3"): ratio to curl $resume_ratio"
row "Resume $resume_label, curl -C - loop (s)" "$rcmin" "$rcmed" "$rcmax" "" ""

if [ "$conn_rows" = 1 ]; then
  read -r thmin thmed thmax < <(stats <<<"$tls_hop")
  read -r tcmin tcmed tcmax < <(stats <<<"$tls_curl")
  tls_ratio=$(awk -v h="$thmed" -v c="$tcmed" 'BEGIN {printf "%.2f", (c > 0) ? h / c : 0}')
  row "E2E 1 MiB over HTTPS, system CA store, Hopvane (s)" "$thmin" "$thmed" "$thmax" "<= 1.5 x curl" \
    "$(verdict "$tls_ratio <= 1.5"): ratio to curl $tls_ratio; connections per job $tls_hop_conns (curl $tls_curl_conns)"
  row "E2E 1 MiB over HTTPS, system CA store, curl (s)" "$tcmin" "$tcmed" "$tcmax" "" ""
  read -r fhmin fhmed fhmax < <(stats <<<"$far_hop")
  read -r fcmin fcmed fcmax < <(stats <<<"$far_curl")
  far_ratio=$(awk -v h="$fhmed" -v c="$fcmed" 'BEGIN {printf "%.2f", (c > 0) ? h / c : 0}')
  row "E2E 1 MiB, 50 ms before each response, Hopvane (s)" "$fhmin" "$fhmed" "$fhmax" "<= 2.1 x curl" \
    "$(verdict "$far_ratio <= 2.1"): ratio to curl $far_ratio; connections per job $far_per_hop (curl $far_per_curl)"
  row "E2E 1 MiB, 50 ms before each response, curl (s)" "$fcmin" "$fcmed" "$fcmax" "" ""
fi

max_label=$(label_of "$max_bytes")
hwm_before_mib=$(awk -v k="$hwm_before" 'BEGIN {printf "%.1f", k / 1024}')
hwm_after_mib=$(awk -v k="$hwm_after" 'BEGIN {printf "%.1f", k / 1024}')
body_mib=$(awk -v b="$max_bytes" 'BEGIN {printf "%.1f", b / 1048576}')
over_mib=$(awk -v a="$hwm_after_mib" -v b="$body_mib" 'BEGIN {printf "%+.1f", a - b}')
row "Server VmHWM before the $max_label runs (MiB)" "" "$hwm_before_mib" "" "" ""
row "Server VmHWM after the $max_label runs (MiB)" "" "$hwm_after_mib" "" "<= $body_mib + 80" \
  "$(verdict "$over_mib <= 80"): body $over_mib"

for b in "${disk_list[@]}"; do
  l=$(label_of "$b")
  read -r hmin hmed hmax < <(stats <<<"${disk_hop[$b]}")
  read -r smin smed smax < <(stats <<<"${disk_sync[$b]}")
  read -r cmin cmed cmax < <(stats <<<"${disk_curl[$b]}")
  row "E2E $l on disk, Hopvane (s)" "$hmin" "$hmed" "$hmax" "" ""
  row "E2E $l on disk, curl + sync (s)" "$smin" "$smed" "$smax" "" ""
  row "E2E $l on disk, curl (s)" "$cmin" "$cmed" "$cmax" "" ""
  diffs=""
  for t in ${disk_intake[$b]}; do diffs+="$((t - base_median)) "; done
  read -r dmin dmed dmax < <(stats <<<"$diffs")
  ratio=$(awk -v d="$dmed" -v c="$smed" 'BEGIN {printf "%.2f", (c > 0) ? d / c : 0}')
  plain=$(awk -v d="$dmed" -v c="$cmed" 'BEGIN {printf "%.2f", (c > 0) ? d / c : 0}')
  row "E2E $l on disk - E2E $(label_of "$base_bytes"), Hopvane, from intake (s)" "$dmin" "$dmed" "$dmax" \
    "<= 0.9 x curl + sync" "$(verdict "$ratio <= 0.9"): ratio to curl + sync $ratio; to plain curl $plain"
  gib=$(awk -v b="$b" 'BEGIN {print b / 1073741824}')
  hop_cpu=$(median_us <<<"${disk_hop_cpu[$b]}")
  curl_cpu=$(median_us <<<"${disk_curl_cpu[$b]}")
  hop_per=$(awk -v u="$hop_cpu" -v g="$gib" 'BEGIN {printf "%.3f", u / 1e6 / g}')
  curl_per=$(awk -v u="$curl_cpu" -v g="$gib" 'BEGIN {printf "%.3f", u / 1e6 / g}')
  row "CPU per GiB, $l on disk, Hopvane server (s)" "" "$hop_per" "" "<= 1.1 x curl" \
    "$(verdict "$hop_per <= 1.1 * $curl_per"): curl $curl_per s/GiB"
  hwm_mib=$(awk -v k="${disk_hwm[$b]}" 'BEGIN {printf "%.1f", k / 1024}')
  idle_mib=$(awk -v k="$disk_hwm_idle" 'BEGIN {printf "%.1f", k / 1024}')
  over=$(awk -v a="$hwm_mib" -v b="$idle_mib" 'BEGIN {printf "%+.1f", a - b}')
  row "Server VmHWM after the $l on-disk runs (MiB)" "" "$hwm_mib" "" "<= $idle_mib + 64" \
    "$(verdict "$over <= 64"): $over over the peak before them"
done

idle_wall=$(awk -v a="$w0" -v b="$w1" 'BEGIN {printf "%.3f", (b - a) / 1e6}')
idle_pct=$(awk -v t="$((t1 - t0))" -v hz="$clk_tck" -v w="$idle_wall" 'BEGIN {printf "%.3f", t / hz / w * 100}')
row "Idle server over $idle_seconds s, utime+stime (% of one core)" "" "$idle_pct" "" "< 0.2" \
  "$(verdict "$idle_pct < 0.2"): $((t1 - t0)) ticks of 1/$clk_tck s"

exited_s=$(awk -v u="$h_exited" 'BEGIN {printf "%.3f", u / 1e6}')
files_s=$(awk -v u="$h_files" 'BEGIN {printf "%.3f", u / 1e6}')
handoff_target=$(awk -v n="$clients" 'BEGIN {printf "%.1f", n * 0.5 + 1}')
row "Hand-off, $clients clients: all exited (s)" "" "$exited_s" "" "<= $handoff_target, all exit 1" \
  "$(verdict "$exited_s <= $handoff_target && $exit_one == $clients"): $exit_one/$clients exit 1"
files_target=$(awk -v n="$clients" 'BEGIN {printf "%.2f", n * 0.05}')
row "Hand-off, $clients clients: every job's file written (s)" "" "$files_s" "" "<= $files_target" \
  "$(verdict "$files_s <= $files_target && $done_files == $clients"): $done_files/$clients files"
row "Hand-off, $clients clients: jobs downloaded exactly once" "" "$once/$clients" "" \
  "all, each once" "$(verdict "$once == $clients && $good_files == $clients && $extra_files == 0"): $good_files/$clients intact, $extra_files other files"

[ "$small_jobs" -eq 0 ] || small_rows
[ "$par_jobs" -eq 0 ] || par_rows

table=$(
  echo "Hopvane benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $runs counted runs after $warmup warm-up per size and tool"
  echo
  echo "| Measurement | min | median | max | target | result |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "E2E: from starting the client (or curl) to the output file holding every byte."
  echo "From intake: the same end, counted from the server's tick that took the job out"
  echo "of the slot, so the phase of the 500 ms tick at the client's start cancels out;"
  echo "the ratio is its median over curl's median for the same size."
)
echo "$table"
mkdir -p "$(dirname "$out_file")"
echo "$table" >"$out_file"
log "done; table written to $out_file"
