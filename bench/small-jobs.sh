# Sourced by bench.sh: many small jobs handed over at once, against the
# command-line tools fetching the same list one file at a time.
#
# small_bodies        makes small_jobs x small_batches random bodies of 10 KiB
# small_run           times every batch of Hopvane clients started at once
#                     (each batch small_jobs clients, each one job), then
#                     aria2c -i LIST -j 1, curl (one process, a config of
#                     every URL) and wget -i LIST on the first batch's list
# small_rows          adds their rows to the table
#
# Uses bench.sh's work, www, app, base_url, server_pid and helpers.

small_body_bytes=10240

small_name() { printf 's%05d' "$1"; }

small_bodies() {
  mkdir -p "$www/s" "$work/small"
  local total=$((small_jobs * small_batches))
  log "generating $total small bodies of $(label_of "$small_body_bytes")"
  # One stream cut into files: random, and no process per file.
  head -c $((total * small_body_bytes)) /dev/urandom | split -b "$small_body_bytes" -a 5 -d - "$www/s/s"
}

# Files in DIR that hold the whole body length.
# A file may vanish between the listing and its test (a partial file published).
small_count() { find "$1" -maxdepth 1 -type f -size "${small_body_bytes}c" 2>/dev/null | wc -l; }
vm_rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }

# Batch $1 (from 1): its clients at once, then its files; sets small_b_* .
small_batch() {
  local b=$1 i first=$((($1 - 1) * small_jobs)) pids=() ok=0 rc t0 start limit
  limit=$((small_jobs + 60))
  t0=$(cpu_ticks); now_us; start=$now
  for ((i = first; i < first + small_jobs; i++)); do
    timeout -k 2 "$limit" "$app" -d "$work/small" "$base_url/s/$(small_name "$i")" >>"$work/app/client.log" 2>&1 &
    pids+=($!)
  done
  client_pids=("${pids[@]}")
  for i in "${pids[@]}"; do rc=0; wait "$i" || rc=$?; [ "$rc" -ne 1 ] || ok=$((ok + 1)); done
  client_pids=()
  now_us; small_b_exited=$((now - start))
  while [ "$(small_count "$work/small")" -lt $((b * small_jobs)) ]; do
    server_alive || die "the Hopvane server ended during the small jobs: $(tail -5 "$work/app/server.log")"
    now_us
    [ $((now - start)) -lt $((limit * 5 * 1000000)) ] || die "batch $b of small jobs not written within $((limit * 5)) s"
    pause_ms 20
  done
  now_us; small_b_files=$((now - start))
  small_b_ok=$ok
  small_b_ticks=$(($(cpu_ticks) - t0))
  small_b_rss=$(vm_rss_kib)
}

# A tool's run over the first batch's list into its own folder; sets elapsed.
small_tool() {  # name command...
  local name=$1 dir=$work/small-$1 start rc=0 bodies=()
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  now_us; start=$now
  (cd "$dir" && timeout -k 2 $((small_jobs + 60)) "$@" >/dev/null 2>&1) || rc=$?
  now_us; elapsed=$((now - start))
  [ "$rc" -eq 0 ] || die "$name failed on the small jobs with exit code $rc"
  [ "$(small_count "$dir")" -eq "$small_jobs" ] || die "$name wrote $(small_count "$dir") of $small_jobs small files"
  for ((i = 0; i < small_jobs; i++)); do bodies+=("$www/s/$(small_name "$i")"); done
  cmp -s <(cat "$dir"/s*) <(cat "${bodies[@]}") || die "$name's small files differ from the served bodies"
  rm -rf "$dir"
}

small_run() {
  local b trace_pid="" i
  small_hop_times="" small_cpu_ms="" small_rss=() small_ok=0
  if [ "$small_trace" = 1 ]; then
    command -v perf >/dev/null || die "--small-trace needs perf"
    perf stat -e syscalls:sys_enter_futex,syscalls:sys_enter_clone,syscalls:sys_enter_clone3 \
      -p "$server_pid" -x, -o "$work/small-perf.csv" 2>/dev/null &
    trace_pid=$!
    pause_ms 500
  fi
  for ((b = 1; b <= small_batches; b++)); do
    log "small jobs: batch $b of $small_batches, $small_jobs clients at once"
    small_batch "$b"
    if [ -n "$trace_pid" ] && [ "$b" = 1 ]; then
      kill -INT "$trace_pid"; wait "$trace_pid" 2>/dev/null || true; trace_pid=""
    fi
    small_hop_times+="$small_b_files "
    small_cpu_ms+="$(awk -v t="$small_b_ticks" -v hz="$clk_tck" -v n="$small_jobs" 'BEGIN {printf "%.3f", t / hz * 1000 / n}') "
    small_rss+=("$small_b_rss")
    small_ok=$((small_ok + small_b_ok))
    log "small jobs: batch $b written after $((small_b_files / 1000)) ms, clients through after $((small_b_exited / 1000)) ms"
  done
  pause_ms 1000  # a duplicate download would show in the log by now
  local list=$work/small.list cfg=$work/small.curl
  : >"$list"; : >"$cfg"
  for ((i = 0; i < small_jobs; i++)); do
    echo "$base_url/s/$(small_name "$i")" >>"$list"
    printf 'url = "%s"\noutput = "%s"\n' "$base_url/s/$(small_name "$i")" "$(small_name "$i")" >>"$cfg"
  done
  small_aria="" small_curl="" small_wget=""
  if command -v aria2c >/dev/null; then
    log "small jobs: aria2c -i LIST -j 1"
    small_tool aria2c aria2c -q -i "$list" -j 1; small_aria=$elapsed
  else
    log "small jobs: aria2c is not installed; its row is left out"
  fi
  log "small jobs: curl, one process"
  small_tool curl curl -s -K "$cfg"; small_curl=$elapsed
  if command -v wget >/dev/null; then
    log "small jobs: wget -i LIST"
    small_tool wget wget -q -i "$list"; small_wget=$elapsed
  fi
}

small_rows() {
  local total=$((small_jobs * small_batches)) l="$small_jobs x $(label_of "$small_body_bytes")"
  local h first_s ratio once conns intact cpu rss1 rssn
  read -r _ h _ < <(stats <<<"$small_hop_times")
  first_s=$(awk -v u="${small_hop_times%% *}" 'BEGIN {printf "%.3f", u / 1e6}')
  # Each job's GETs and the connections they came over, Hopvane's alone.
  # A line: connection, TLS reuse, "user agent", method, path, status.
  read -r once conns < <(awk -F'"' -v n="$total" '$2 !~ /^(curl|aria2|Wget)\// {
      split($1, head, " "); split($3, req, " ")
      c[head[1]] = 1; if (req[1] == "GET") g[req[2]]++ }
    END { o = 0; for (u in g) if (g[u] == 1) o++; k = 0; for (x in c) k++; printf "%d %.3f\n", o, k / n }' \
    "$work/nginx/small.log")
  intact=0
  diff -rq "$www/s" "$work/small" >/dev/null 2>&1 && intact=$total
  if [ -n "$small_aria" ]; then
    local a; a=$(awk -v u="$small_aria" 'BEGIN {printf "%.3f", u / 1e6}')
    ratio=$(awk -v h="$first_s" -v a="$a" 'BEGIN {printf "%.2f", (a > 0) ? h / a : 0}')
    row "Small jobs, $l from $small_jobs clients at once, Hopvane (s)" "" "$first_s" "" "<= 2 x aria2c -j 1" \
      "$(verdict "$ratio <= 2 && $small_ok == $total"): ratio to aria2c $ratio; $small_ok/$total clients of all batches exit 1"
    row "Small jobs, $l, aria2c -i LIST -j 1 (s)" "" "$a" "" "" ""
  else
    row "Small jobs, $l from $small_jobs clients at once, Hopvane (s)" "" "$first_s" "" "" \
      "$small_ok/$total clients of all batches exit 1; no aria2c to compare"
  fi
  row "Small jobs, $l, curl, one process (s)" "" "$(awk -v u="$small_curl" 'BEGIN {printf "%.3f", u / 1e6}')" "" "" ""
  [ -z "$small_wget" ] ||
    row "Small jobs, $l, wget -i LIST (s)" "" "$(awk -v u="$small_wget" 'BEGIN {printf "%.3f", u / 1e6}')" "" "" ""
  cpu=${small_cpu_ms%% *}
  row "Server CPU per small job, first $small_jobs (ms)" "" "$cpu" "" "<= 3" "$(verdict "$cpu <= 3"): $small_cpu_ms ms per batch"
  row "Small jobs fetched exactly once" "" "$once/$total" "" "all, each once" \
    "$(verdict "$once == $total && $intact == $total"): $intact/$total intact, no other files"
  row "Connections per small job, Hopvane" "" "$conns" "" "" "TCP connections over all $total jobs"
  rss1=$(awk -v k="${small_rss[0]}" 'BEGIN {printf "%.1f", k / 1024}')
  row "Server VmRSS after $small_jobs small jobs (MiB)" "" "$rss1" "" "" ""
  if [ "$small_batches" -gt 1 ]; then
    rssn=$(awk -v k="${small_rss[-1]}" 'BEGIN {printf "%.1f", k / 1024}')
    row "Server VmRSS after $total small jobs (MiB)" "" "$rssn" "" "<= $rss1 + 16" \
      "$(verdict "$rssn <= $rss1 + 16"): $(awk -v a="$rssn" -v b="$rss1" 'BEGIN {printf "%+.1f", a - b}') over the first batch"
  fi
  if [ -s "$work/small-perf.csv" ]; then
    local futex clones
    futex=$(awk -F, '/sys_enter_futex/ {print $1}' "$work/small-perf.csv")
    clones=$(awk -F, '/sys_enter_clone/ {s += $1} END {print s + 0}' "$work/small-perf.csv")
    row "Server futex calls per small job, first $small_jobs" "" \
      "$(awk -v f="$futex" -v n="$small_jobs" 'BEGIN {printf "%.1f", f / n}')" "" "" "perf stat, syscalls:sys_enter_futex"
    row "Threads created by the server per small job, first $small_jobs" "" \
      "$(awk -v f="$clones" -v n="$small_jobs" 'BEGIN {printf "%.3f", f / n}')" "" "" "clone and clone3 calls"
  fi
}
