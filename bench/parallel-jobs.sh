# Sourced by bench.sh when BENCH_PARALLEL_JOBS is above 0: that many small
# jobs from as many clients at once, with one download at a time and with
# eight at once, against `aria2c -j 8 -i LIST` and
# `curl --parallel --parallel-max 8` over the same files; the server's memory
# after them against its idle peak; its CPU per pass of the window while
# idle with the ended rows in its list, after the jobs and after a restart
# that reads them back from the rows file.
#
# par_bodies   makes the bodies of 10 KiB under www/p
# par_run      par_runs rounds; each round: a fresh server (no rows, no
#              queue) with maxdownloads 1, idle peak, the jobs, its memory and
#              an idle stretch; the same with maxdownloads 8; aria2c; curl.
#              Then one restart that reads the rows back, and its idle stretch.
# par_rows     adds their rows to the table
#
# Uses bench.sh's work, www, app, base_url, server_pid and helpers.

par_body_bytes=10240
par_idle_ms=${BENCH_PARALLEL_IDLE_MS:-10000}  # 20 passes of the 500 ms tick

par_name() { printf 'p%05d' "$1"; }
par_count() { find "$1" -maxdepth 1 -type f -size "${par_body_bytes}c" 2>/dev/null | wc -l; }
par_log() { echo "$work/nginx/par.log"; }
par_log_lines() { if [ -f "$(par_log)" ]; then wc -l <"$(par_log)"; else echo 0; fi; }

par_bodies() {
  mkdir -p "$www/p" "$work/par"
  log "generating $par_jobs bodies of $(label_of "$par_body_bytes") for the jobs at once"
  head -c $((par_jobs * par_body_bytes)) /dev/urandom | split -b "$par_body_bytes" -a 5 -d - "$www/p/p"
}

# CPU time of every thread of the server so far, in nanoseconds.
par_cpu_ns() {
  local f s=0 v
  for f in /proc/"$server_pid"/task/*/schedstat; do
    read -r v _ 2>/dev/null <"$f" || continue
    s=$((s + v))
  done
  echo "$s"
}
vm_kib() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$server_pid/status"; }

# Stops the server and starts it again with maxdownloads $1; with $2 = fresh,
# without its ended rows and queue journal of before.
par_restart() {
  local n=$1 ini=$work/app/hopvane.ini i
  stop_pid "$server_pid" TERM
  # A server killed at the end of its 3 s (a loaded machine) leaves the slot
  # FREE behind it, and the next one would count as started before it holds
  # the slot: the slot goes with its server.
  rm -f "$slot_file"
  if [ "${2:-}" = fresh ]; then rm -f "$work/app/hopvane.rows"; fi
  if [ -f "$ini" ] && grep -qi '^\[config\]' "$ini"; then
    sed -i '/^maxdownloads *=/Id' "$ini"
    sed -i "0,/^\[config\]/I s//[config]\nmaxdownloads=$n/" "$ini"
  else
    printf '[config]\nmaxdownloads=%s\n' "$n" >>"$ini"
  fi
  "$app" >>"$work/app/server.log" 2>&1 &
  server_pid=$!
  # A start under a heavy load (a test suite beside it) may take long.
  for ((i = 0; i < 3000; i++)); do
    server_alive || die "the Hopvane server ended at its restart: $(tail -5 "$work/app/server.log")"
    [ "$(slot_state)" != 2 ] || break
    pause_ms 10
  done
  [ "$(slot_state)" = 2 ] || die "the restarted Hopvane server did not free its slot within 30 s"
  log "parallel jobs: server restarted, pid $server_pid, maxdownloads $n"
}

# The server's CPU over an idle stretch; sets par_pass_us (per 500 ms pass)
# and par_pass_ticks (its utime+stime ticks over the stretch).
par_idle_pass() {
  local c0 c1 t0 t1 w0 w1
  pause_ms 2000  # the pacing of the last paints is over
  c0=$(par_cpu_ns); t0=$(cpu_ticks); now_us; w0=$now
  pause_ms "$par_idle_ms"
  c1=$(par_cpu_ns); t1=$(cpu_ticks); now_us; w1=$now
  server_alive || die "the Hopvane server ended while idle"
  par_pass_us=$(awk -v c=$((c1 - c0)) -v w=$((w1 - w0)) 'BEGIN {printf "%.1f", c / 1000 / (w / 500000)}')
  par_pass_ticks=$((t1 - t0))
}

# The access log's lines $1 to $2 (from 1): prints how many bodies were
# fetched by exactly one GET, how many GETs there were and over how many
# TCP connections every request came.
par_once() {
  sed -n "$1,$2p" "$(par_log)" | awk -F'"' '{ split($1, head, " "); c[head[1]] = 1
      split($3, req, " "); if (req[1] == "GET") { g[req[2]]++; n++ } }
    END { o = 0; for (u in g) if (g[u] == 1) o++; k = 0; for (x in c) k++; printf "%d %d %d\n", o, n, k }'
}

# The files in $1 against the served bodies, byte for byte.
par_intact() {
  local i bodies=() files=()
  for ((i = 0; i < par_jobs; i++)); do
    bodies+=("$www/p/$(par_name "$i")"); files+=("$1/$(par_name "$i")")
  done
  [ "$(par_count "$1")" -eq "$par_jobs" ] && cmp -s <(cat "${files[@]}" 2>/dev/null) <(cat "${bodies[@]}")
}

# One round of Hopvane with maxdownloads $1: sets elapsed, par_h_exited, par_h_ok,
# par_h_once, par_h_gets, par_h_idle_hwm, par_h_rss, par_pass_*.
par_hopvane() {
  local m=$1 dir=$work/par/hop i pids=() ok=0 rc start limit first last
  par_restart "$m" fresh
  pause_ms 2000
  par_h_idle_hwm=$(vm_kib VmHWM)
  rm -rf "$dir" && mkdir -p "$dir"
  limit=$((par_jobs + 60))
  first=$(($(par_log_lines) + 1))
  now_us; start=$now
  for ((i = 0; i < par_jobs; i++)); do
    timeout -k 2 "$limit" "$app" -d "$dir" "$base_url/p/$(par_name "$i")" >>"$work/app/client.log" 2>&1 &
    pids+=($!)
  done
  client_pids=("${pids[@]}")
  for i in "${pids[@]}"; do rc=0; wait "$i" || rc=$?; [ "$rc" -ne 1 ] || ok=$((ok + 1)); done
  client_pids=()
  now_us; par_h_exited=$((now - start))
  while [ "$(par_count "$dir")" -lt "$par_jobs" ]; do
    server_alive || die "the Hopvane server ended during the jobs at once: $(tail -5 "$work/app/server.log")"
    now_us
    [ $((now - start)) -lt $((limit * 5 * 1000000)) ] || die "$par_jobs jobs at once not written within $((limit * 5)) s"
    pause_ms 20
  done
  now_us; elapsed=$((now - start))
  par_h_ok=$ok
  par_h_rss=$(vm_kib VmRSS)
  par_idle_pass  # also the wait after which a duplicate download shows in the log
  last=$(par_log_lines)
  read -r par_h_once par_h_gets par_h_conns < <(par_once "$first" "$last")
  par_intact "$dir" || die "Hopvane's files of the jobs at once (maxdownloads $m) differ from the served bodies"
  par_h_rows=$(grep -ac '^row ' "$work/app/hopvane.rows" 2>/dev/null || echo 0)
  rm -rf "$dir"
}

# A tool over the list into its own folder; sets elapsed, par_t_once, par_t_gets.
par_tool() {  # name command...
  local name=$1 dir=$work/par/$1 start rc=0 first last
  shift
  rm -rf "$dir" && mkdir -p "$dir"
  first=$(($(par_log_lines) + 1))
  now_us; start=$now
  (cd "$dir" && timeout -k 2 $((par_jobs + 60)) "$@" >/dev/null 2>&1) || rc=$?
  now_us; elapsed=$((now - start))
  [ "$rc" -eq 0 ] || die "$name failed on the jobs at once with exit code $rc"
  par_intact "$dir" || die "$name's files of the jobs at once differ from the served bodies"
  last=$(par_log_lines)
  read -r par_t_once par_t_gets par_t_conns < <(par_once "$first" "$last")
  rm -rf "$dir"
}

par_run() {
  local r i list=$work/par.list cfg=$work/par.curl
  : >"$list"; : >"$cfg"
  for ((i = 0; i < par_jobs; i++)); do
    echo "$base_url/p/$(par_name "$i")" >>"$list"
    printf 'url = "%s"\noutput = "%s"\n' "$base_url/p/$(par_name "$i")" "$(par_name "$i")" >>"$cfg"
  done
  par_t1="" par_t8="" par_x1="" par_x8="" par_ta="" par_tc="" par_checks="" par_mem="" par_pass1="" par_pass8=""
  par_ok=0 par_all_once=1 par_rowcounts=""
  for ((r = 1; r <= par_runs; r++)); do
    for m in 1 8; do
      log "parallel jobs: round $r of $par_runs, Hopvane with maxdownloads $m, $par_jobs clients at once"
      par_hopvane "$m"
      [ "$m" = 1 ] && par_t1+="$elapsed " || par_t8+="$elapsed "
      [ "$m" = 1 ] && par_x1+="$par_h_exited " || par_x8+="$par_h_exited "
      log "parallel jobs: every file after $((elapsed / 1000)) ms, every client through after $((par_h_exited / 1000)) ms; $par_h_ok exit 1; $par_h_once fetched once in $par_h_gets GETs over $par_h_conns connections; idle pass $par_pass_us us"
      par_ok=$((par_ok + par_h_ok))
      [ "$par_h_once" = "$par_jobs" ] && [ "$par_h_gets" = "$par_jobs" ] || par_all_once=0
      par_checks+="Hopvane $m: $par_h_once/$par_jobs once in $par_h_gets GETs, $par_h_conns connections; "
      par_mem+="$m $par_h_idle_hwm $par_h_rss;"
      [ "$m" = 1 ] && par_pass1+="$par_pass_us " || par_pass8+="$par_pass_us "
      par_rowcounts+="$par_h_rows "
    done
    log "parallel jobs: round $r, aria2c -j 8 -i LIST"
    par_tool aria2c aria2c -q -j 8 -i "$list"; par_ta+="$elapsed "
    [ "$par_t_once" = "$par_jobs" ] && [ "$par_t_gets" = "$par_jobs" ] || par_all_once=0
    par_checks+="aria2c: $par_t_once/$par_jobs once in $par_t_gets GETs, $par_t_conns connections; "
    log "parallel jobs: round $r, curl --parallel --parallel-max 8"
    par_tool curl curl -s --parallel --parallel-max 8 -K "$cfg"; par_tc+="$elapsed "
    [ "$par_t_once" = "$par_jobs" ] && [ "$par_t_gets" = "$par_jobs" ] || par_all_once=0
    par_checks+="curl: $par_t_once/$par_jobs once in $par_t_gets GETs, $par_t_conns connections; "
  done
  # The ended rows of the last round, read back by a restarted server.
  par_restart 8
  par_reread_rows=$(grep -ac '^row ' "$work/app/hopvane.rows" 2>/dev/null || echo 0)
  par_idle_pass
  par_pass_reread=$par_pass_us par_pass_reread_ticks=$par_pass_ticks
  par_reread_rss=$(vm_kib VmRSS)
}

par_rows() {
  local l="$par_jobs x $(label_of "$par_body_bytes") from $par_jobs clients at once"
  local h1 h8 a c ratio8 ratio1 over worst=-1e9 e mm hwm rss p
  read -r h1min h1 h1max < <(stats <<<"$par_t1")
  read -r h8min h8 h8max < <(stats <<<"$par_t8")
  read -r amin a amax < <(stats <<<"$par_ta")
  read -r cmin c cmax < <(stats <<<"$par_tc")
  ratio8=$(awk -v h="$h8" -v a="$a" 'BEGIN {printf "%.2f", (a > 0) ? h / a : 0}')
  ratio1=$(awk -v h="$h1" -v a="$a" 'BEGIN {printf "%.2f", (a > 0) ? h / a : 0}')
  local total=$((par_jobs * par_runs * 2))
  row "$l, Hopvane, maxdownloads 8 (s)" "$h8min" "$h8" "$h8max" "<= 1.2 x aria2c -j 8" \
    "$(verdict "$ratio8 <= 1.2 && $par_ok == $total"): ratio to aria2c $ratio8; $par_ok/$total clients exit 1; every client through after $(stats <<<"$par_x8" | tr ' ' /) s"
  row "$l, Hopvane, maxdownloads 1 (s)" "$h1min" "$h1" "$h1max" "" "ratio to aria2c $ratio1; every client through after $(stats <<<"$par_x1" | tr ' ' /) s"
  row "$par_jobs x $(label_of "$par_body_bytes"), aria2c -j 8 -i LIST (s)" "$amin" "$a" "$amax" "" ""
  row "$par_jobs x $(label_of "$par_body_bytes"), curl --parallel --parallel-max 8 (s)" "$cmin" "$c" "$cmax" "" ""
  row "Jobs at once: every body fetched once, byte-exact" "" "$([ "$par_all_once" = 1 ] && echo all || echo not all)" "" \
    "all, each once" "$(verdict "$par_all_once == 1"): ${par_checks%; }"
  # Memory: each fresh server's VmRSS after the jobs against its VmHWM idle.
  local mems="" IFS_old=$IFS
  IFS=';'
  for e in $par_mem; do
    IFS=' ' read -r mm hwm rss <<<"$e"
    [ -n "$mm" ] || continue
    over=$(awk -v r="$rss" -v h="$hwm" 'BEGIN {printf "%.1f", (r - h) / 1024}')
    mems+="$mm: $(awk -v h="$hwm" 'BEGIN {printf "%.1f", h / 1024}') to $(awk -v r="$rss" 'BEGIN {printf "%.1f", r / 1024}'), "
    worst=$(awk -v a="$worst" -v b="$over" 'BEGIN {print (b > a) ? b : a}')
  done
  IFS=$IFS_old
  row "Server VmRSS after $par_jobs finished rows over its idle VmHWM, worst (MiB)" "" "$worst" "" "<= 32" \
    "$(verdict "$worst <= 32"): maxdownloads ${mems%, } MiB"
  read -r p1min p1 p1max < <(stats <<<"$(for p in $par_pass1; do awk -v p="$p" 'BEGIN {printf "%.0f ", p * 1e3}'; done)")
  read -r p8min p8 p8max < <(stats <<<"$(for p in $par_pass8; do awk -v p="$p" 'BEGIN {printf "%.0f ", p * 1e3}'; done)")
  # stats prints millionths as units: microseconds times 1000 come out as milliseconds.
  row "Idle pass of the window with $par_jobs ended rows, after the jobs, maxdownloads 1 (ms CPU)" "$p1min" "$p1" "$p1max" "<= 5" \
    "$(verdict "$p1max <= 5"): $(awk -v w="$par_idle_ms" 'BEGIN {print w / 500}') passes each; rows in the file $par_rowcounts"
  row "Idle pass of the window with $par_jobs ended rows, after the jobs, maxdownloads 8 (ms CPU)" "$p8min" "$p8" "$p8max" "<= 5" \
    "$(verdict "$p8max <= 5")"
  local pr; pr=$(awk -v p="$par_pass_reread" 'BEGIN {printf "%.3f", p / 1000}')
  row "Idle pass of the window with the rows read back at a restart (ms CPU)" "" "$pr" "" "<= 5" \
    "$(verdict "$pr <= 5"): $par_reread_rows rows in the file; $par_pass_reread_ticks ticks of 1/$clk_tck s; VmRSS $(awk -v r="$par_reread_rss" 'BEGIN {printf "%.1f", r / 1024}') MiB"
}
