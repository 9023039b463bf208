#!/usr/bin/env bash
# Keeps bench/bench.sh working: runs it with tiny sizes and one run each
# against the built program and checks what it leaves behind, never a time.
#
#   check-bench.sh complete HOPVANE_EXE BENCH_SCRIPT
#       the script runs to its end and writes a table with every row
#   check-bench.sh parallel HOPVANE_EXE BENCH_SCRIPT
#       the jobs at once run to their end (fresh servers with maxdownloads
#       1 and 8, aria2c and curl --parallel where the machine has them) and
#       write their rows, every body fetched once; the restarted servers
#       are stopped too
#   check-bench.sh interrupted HOPVANE_EXE BENCH_SCRIPT
#       SIGTERM in the middle of the downloads still stops nginx and the
#       Hopvane server and removes every file
#
# Exit 0: passed; 77: skipped (nginx not installed); anything else: failed.
set -uo pipefail

mode=$1 exe=$2 script=$3
fail() { echo "FAIL: $*" >&2; [ -f "$err" ] && sed 's/^/  stderr: /' "$err" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/bench-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
tmp=$scratch/tmp
mkdir "$tmp"
out=$scratch/results.md
err=$scratch/stderr
export BENCH_SIZES="1 64K" BENCH_RUNS=1 BENCH_WARMUP=0 BENCH_IDLE_SECONDS=1 BENCH_CLIENTS=3 BENCH_DISK_SIZES="2M"
export BENCH_RESUME_SIZE=256K BENCH_RESUME_DROP=64K
export BENCH_SMALL_JOBS=4 BENCH_SMALL_BATCHES=2
export BENCH_OUT=$out BENCH_INSTALL=0 TMPDIR=$tmp

gone() {  # pid: no such process, or nothing but a zombie left to its new parent
  [ ! -d "/proc/$1" ] || [ "$(awk '{sub(/^.*\) /, ""); print $1}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}
check_cleanup() {
  local nginx_pid httpd_pid server_pid slot i
  nginx_pid=$(sed -n 's/^bench: nginx pid \([0-9]*\) .*/\1/p' "$err")
  httpd_pid=$(sed -n 's/^bench: test server pid \([0-9]*\) .*/\1/p' "$err")
  server_pid=$(sed -n 's/^bench: Hopvane server pid \([0-9]*\),.*/\1/p' "$err")
  slot=$(sed -n 's/^bench: Hopvane server pid [0-9]*, slot \(.*\)$/\1/p' "$err")
  [ -n "$nginx_pid" ] && [ -n "$httpd_pid" ] && [ -n "$server_pid" ] && [ -n "$slot" ] ||
    fail "the script did not report its nginx, test server and Hopvane server"
  # Both were stopped before the script ended; allow the kernel a moment.
  for ((i = 0; i < 50; i++)); do
    gone "$nginx_pid" && gone "$httpd_pid" && gone "$server_pid" && break
    sleep 0.1
  done
  gone "$nginx_pid" || fail "nginx (pid $nginx_pid) still runs"
  gone "$httpd_pid" || fail "the test server (pid $httpd_pid) still runs"
  gone "$server_pid" || fail "the Hopvane server (pid $server_pid) still runs"
  [ -z "$(ls -A "$tmp")" ] || fail "files left behind: $(ls -A "$tmp")"
  [ ! -e "/dev/shm/$slot-$(id -u)" ] || fail "the job slot $slot was left in /dev/shm"
  [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -e "$XDG_RUNTIME_DIR/$slot" ] ||
    fail "the job slot $slot was left in $XDG_RUNTIME_DIR"
}

case $mode in
complete)
  timeout -k 5 200 bash "$script" --hopvane "$exe" >"$scratch/stdout" 2>"$err"
  rc=$?
  [ "$rc" -ne 77 ] || { echo "skipped: nginx is not installed" >&2; exit 77; }
  [ "$rc" -eq 0 ] || fail "the script exited with $rc"
  grep -q "^bench: done; table written to $out\$" "$err" || fail "no closing line"
  [ -s "$out" ] || fail "no table written to $out"
  cmp -s "$out" "$scratch/stdout" || fail "the printed table differs from the written one"
  grep -q '^| Measurement | min | median | max | target | result |$' "$out" || fail "no table head"
  rows=(
    "E2E 1 B, Hopvane (s)" "E2E 1 B, curl (s)"
    "E2E 64 KiB, Hopvane (s)" "E2E 64 KiB, curl (s)" "E2E 64 KiB - E2E 1 B, Hopvane, from intake (s)"
    "Resume 256 KiB cut every 64 KiB, Hopvane (s)" "Resume 256 KiB cut every 64 KiB, curl -C - loop (s)"
    "Server VmHWM before the 64 KiB runs (MiB)" "Server VmHWM after the 64 KiB runs (MiB)"
    "E2E 2 MiB on disk, Hopvane (s)" "E2E 2 MiB on disk, curl + sync (s)" "E2E 2 MiB on disk, curl (s)"
    "E2E 2 MiB on disk - E2E 1 B, Hopvane, from intake (s)" "CPU per GiB, 2 MiB on disk, Hopvane server (s)"
    "Server VmHWM after the 2 MiB on-disk runs (MiB)"
    "Idle server over 1 s, utime+stime (% of one core)"
    "Hand-off, 3 clients: all exited (s)" "Hand-off, 3 clients: every job's file written (s)"
    "Hand-off, 3 clients: jobs downloaded exactly once"
    "Small jobs, 4 x 10 KiB from 4 clients at once, Hopvane (s)" "Small jobs, 4 x 10 KiB, curl, one process (s)"
    "Server CPU per small job, first 4 (ms)" "Small jobs fetched exactly once" "Connections per small job, Hopvane"
    "Server VmRSS after 4 small jobs (MiB)" "Server VmRSS after 8 small jobs (MiB)"
  )
  # The yardsticks the machine has.
  ! command -v aria2c >/dev/null || rows+=("Small jobs, 4 x 10 KiB, aria2c -i LIST -j 1 (s)")
  ! command -v wget >/dev/null || rows+=("Small jobs, 4 x 10 KiB, wget -i LIST (s)")
  for r in "${rows[@]}"; do
    line=$(grep -F "| $r |" "$out") || fail "no row '$r'"
    median=$(awk -F' [|] ' '{print $3}' <<<"$line")
    [[ $median =~ ^-?[0-9]+(\.[0-9]+)?$|^[0-9]+/[0-9]+$ ]] || fail "row '$r' has no median: $line"
  done
  [ "$(grep -c '^| ' "$out")" -eq $((${#rows[@]} + 1)) ] || fail "unexpected rows in the table"
  grep -qF "| Small jobs fetched exactly once |  | 8/8 |  | all, each once | met: 8/8 intact" "$out" ||
    fail "the small jobs were not each fetched once and written whole: $(grep -F 'Small jobs fetched' "$out")"
  check_cleanup
  ;;
parallel)
  command -v aria2c >/dev/null || { echo "skipped: aria2c is not installed" >&2; exit 77; }
  BENCH_SMALL_JOBS=0 BENCH_DISK_SIZES="" BENCH_PARALLEL_JOBS=5 BENCH_PARALLEL_RUNS=1 BENCH_PARALLEL_IDLE_MS=500 \
    timeout -k 5 200 bash "$script" --hopvane "$exe" >"$scratch/stdout" 2>"$err"
  rc=$?
  [ "$rc" -ne 77 ] || { echo "skipped: nginx is not installed" >&2; exit 77; }
  [ "$rc" -eq 0 ] || fail "the script exited with $rc"
  [ -s "$out" ] || fail "no table written to $out"
  rows=(
    "5 x 10 KiB from 5 clients at once, Hopvane, maxdownloads 8 (s)"
    "5 x 10 KiB from 5 clients at once, Hopvane, maxdownloads 1 (s)"
    "5 x 10 KiB, aria2c -j 8 -i LIST (s)" "5 x 10 KiB, curl --parallel --parallel-max 8 (s)"
    "Jobs at once: every body fetched once, byte-exact"
    "Server VmRSS after 5 finished rows over its idle VmHWM, worst (MiB)"
    "Idle pass of the window with 5 ended rows, after the jobs, maxdownloads 1 (ms CPU)"
    "Idle pass of the window with 5 ended rows, after the jobs, maxdownloads 8 (ms CPU)"
    "Idle pass of the window with the rows read back at a restart (ms CPU)"
  )
  for r in "${rows[@]}"; do
    line=$(grep -F "| $r |" "$out") || fail "no row '$r'"
    median=$(awk -F' [|] ' '{print $3}' <<<"$line")
    [[ $median =~ ^-?[0-9]+(\.[0-9]+)?$|^all$ ]] || fail "row '$r' has no median: $line"
  done
  grep -qF "| Jobs at once: every body fetched once, byte-exact |  | all |  | all, each once | met: " "$out" ||
    fail "the jobs at once were not each fetched once: $(grep -F 'Jobs at once' "$out")"
  grep -qF "5 rows in the file" "$out" || fail "the restarted server's rows file does not hold the 5 rows"
  mapfile -t restarted < <(sed -n 's/^bench: parallel jobs: server restarted, pid \([0-9]*\),.*/\1/p' "$err")
  [ "${#restarted[@]}" -eq 3 ] || fail "expected 3 restarts of the server, saw ${#restarted[@]}"
  for p in "${restarted[@]}"; do
    for ((i = 0; i < 50; i++)); do gone "$p" && break; sleep 0.1; done
    gone "$p" || fail "a restarted Hopvane server (pid $p) still runs"
  done
  check_cleanup
  ;;
interrupted)
  # The idle span is long enough that the signal always comes first.
  BENCH_IDLE_SECONDS=60 timeout -k 5 200 bash "$script" --hopvane "$exe" >"$scratch/stdout" 2>"$err" &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    grep -q "^bench: timing " "$err" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^bench: timing " "$err" || { wait "$pid"; rc=$?; [ "$rc" -ne 77 ] || exit 77; fail "never reached the downloads (exit $rc)"; }
  # Signal the script itself, not timeout(1) around it.
  script_pid=$(pgrep -P "$pid" -x bash) || fail "no script process under $pid"
  kill -TERM "$script_pid"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 143 ] || fail "the script exited with $rc after SIGTERM, not 143"
  [ ! -e "$out" ] || fail "an interrupted run wrote a table"
  check_cleanup
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "passed: $mode"
