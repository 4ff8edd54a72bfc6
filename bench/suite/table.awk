# Turns the benchmarks' figures into ./benchmark's table. Input lines:
#   GB name repetition cpu_ns bytes        one Google Benchmark run
#   RESULT key median min max unit         one figure of the harnesses
# Each row: figure, median (lowest-highest run), target, met or MISSED.

function sortn(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) {
    t = a[i]
    for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]
    a[j + 1] = t
  }
}
# Sets MED (the nearest-rank median, as the harnesses take it), LO and HI.
function stats(a, n) { sortn(a, n); MED = a[int((n + 1) / 2)]; LO = a[1]; HI = a[n] }

function row(figure, value, target, verdict) {
  printf "| %-46s | %-30s | %-12s | %-6s |\n", figure, value, target, verdict
}
function judge(ok) { return ok ? "met" : "MISSED" }

# A Google Benchmark figure: cpu time (scale divides ns) or the bytes counter.
function gb(name, what, scale,   k, a) {
  if (!(name in count)) return 0
  for (k = 1; k <= count[name]; k++) a[k] = (what == "bytes" ? bytes[name, k] : cpu[name, k] / scale)
  stats(a, count[name])
  return 1
}
# Per-repetition ratio of two benchmarks run interleaved in one process.
function ratio(num, den,   r, n, a) {
  n = 0
  for (r = 0; r < 1000; r++)
    if ((num, r) in rep && (den, r) in rep) a[++n] = rep[num, r] / rep[den, r]
  if (n == 0) return 0
  stats(a, n)
  return 1
}
function result(key) {
  if (!(key in med)) return 0
  MED = med[key]; LO = lo[key]; HI = hi[key]
  return 1
}
function range(fmt, unit) { return sprintf(fmt "%s (" fmt "-" fmt ")", MED, unit, LO, HI) }

# A row compared with a target: at most limit (or at least, when atleast is set).
function limit_row(figure, have, fmt, unit, target_text, limit, atleast) {
  if (!have) { row(figure, "no data", target_text, "MISSED"); return }
  row(figure, range(fmt, unit), target_text, judge(atleast ? MED >= limit : MED <= limit))
}
function yes_row(figure, key) {
  if (!result(key)) { row(figure, "no data", "yes", "MISSED"); return }
  row(figure, (LO == 1 ? "yes, every run" : HI == 1 ? "in some runs" : "no"), "yes", judge(LO == 1))
}
function report_row(figure, have, fmt, unit) {
  row(figure, have ? range(fmt, unit) : "no data", "reported", have ? "-" : "MISSED")
}

$1 == "GB" {
  k = ++count[$2]
  cpu[$2, k] = $4; bytes[$2, k] = $5; rep[$2, $3] = $4
}
$1 == "RESULT" { med[$2] = $3; lo[$2] = $4; hi[$2] = $5 }
$1 == "INFO" && $2 == "thread" && $4 + 0 >= 1 { threads = threads sprintf(" %s/%s", $4, $8) }

END {
  idle_limit = 5 * idle_s / 60
  printf "| %-46s | %-30s | %-12s | %-6s |\n", "figure", "median (lowest-highest run)", "target", ""
  printf "|%s|%s|%s|%s|\n", "------------------------------------------------", \
    "--------------------------------", "--------------", "--------"
  limit_row("decode full-state message, x bare parse", ratio("decode/state_full", "bare_parse/state_full"), "%.2f", "x", "<= 0.5x", 0.5)
  limit_row("decode small update message, x bare parse", ratio("decode/small", "bare_parse/small"), "%.2f", "x", "<= 0.5x", 0.5)
  limit_row("encode a play command", gb("encode_play", "cpu", 1), "%.0f", " ns", "<= 100 ns", 100)
  limit_row("update frame, diff of drawn canvases: CPU", gb("BM_UpdateFrame/1", "cpu", 1000), "%.2f", " us", "<= 20 us", 20)
  limit_row("update frame, diff of drawn canvases: bytes", gb("BM_UpdateFrame/1", "bytes"), "%.0f", " B", "<= 50 B", 50)
  limit_row("update frame, client panes drawn + diff: CPU", gb("BM_ClientUpdateFrame", "cpu", 1000), "%.2f", " us", "<= 20 us", 20)
  limit_row("update frame, client panes drawn + diff: bytes", gb("BM_ClientUpdateFrame", "bytes"), "%.0f", " B", "<= 50 B", 50)
  limit_row("first frame, drawn canvas: bytes", gb("BM_FirstFrame/1", "bytes"), "%.0f", " B", "<= 6144 B", 6144)
  limit_row("first frame, client panes with a state: bytes", gb("BM_ClientFirstFrame", "bytes"), "%.0f", " B", "<= 6144 B", 6144)
  limit_row("server-to-screen latency, p50", result("latency_p50_us"), "%.0f", " us", "<= 150 us", 150)
  limit_row("server-to-screen latency, p99", result("latency_p99_us"), "%.0f", " us", "<= 1000 us", 1000)
  limit_row(sprintf("idle cost, match known, %d s: CPU", idle_s), result("idle_cpu_ms"), "%.2f", " ms", sprintf("<= %.2g ms", idle_limit), idle_limit)
  limit_row("memory: resident after start-up", result("rss_startup_kib"), "%.0f", " KiB", "<= 4096 KiB", 4096)
  limit_row("memory: growth over 100,000 updates", result("rss_growth_kib"), "%.0f", " KiB", "<= 128 KiB", 128)
  limit_row("start-up to first full frame", result("startup_ms"), "%.2f", " ms", "<= 5 ms", 5)
  yes_row("flood of 100,000: last one shown", "flood_last_shown")
  limit_row("flood of 100,000: resident growth", result("flood_rss_growth_kib"), "%.0f", " KiB", "<= 128 KiB", 128)
  yes_row("flood of 100,000: keys still answer", "flood_keys_echo")
  report_row("server load, 50 bot pairs at once: games/s", result("load_games_per_s"), "%.0f", "")
  report_row("server load: server peak resident", result("load_server_peak_rss_kib"), "%.0f", " KiB")

  print ""
  print "Also measured:"
  if (gb("decode/state_full", "cpu", 1)) printf "  decode full-state %s", range("%.0f", " ns")
  if (gb("bare_parse/state_full", "cpu", 1)) printf ", bare parse %s\n", range("%.0f", " ns")
  if (gb("decode/small", "cpu", 1)) printf "  decode small update %s", range("%.0f", " ns")
  if (gb("bare_parse/small", "cpu", 1)) printf ", bare parse %s\n", range("%.0f", " ns")
  if (gb("BM_FirstFrame/1", "cpu", 1000)) printf "  first frame CPU %s\n", range("%.1f", " us")
  if (gb("BM_ClientRefreshAndFrame", "cpu", 1000)) printf "  client panes refilled from a state, drawn and diffed %s\n", range("%.1f", " us")
  if (gb("BM_ClientFirstFrame", "cpu", 1000)) printf "  client first frame CPU %s\n", range("%.1f", " us")
  if (result("update_client_cpu_us")) printf "  real client, CPU per state update, all threads %s\n", range("%.0f", " us")
  if (threads != "") printf "  real client, busy threads per update, us CPU / voluntary switches:%s\n", threads
  if (result("update_pty_bytes")) printf "  real client, terminal bytes per state update %s\n", range("%.1f", " B")
  if (result("first_frame_pty_bytes")) printf "  real client, terminal bytes up to the first full frame (set-up included) %s\n", range("%.0f", " B")
  if (result("latency_max_us")) printf "  latency, worst of 1000 %s\n", range("%.0f", " us")
  if (result("rss_startup_anon_kib")) printf "  resident after start-up: anonymous %s", range("%.0f", " KiB")
  if (result("rss_startup_file_kib")) printf ", file-backed (binary and shared libraries) %s\n", range("%.0f", " KiB")
  if (result("rss_growth_anon_kib")) printf "  memory growth over 100,000 updates: anonymous %s", range("%.0f", " KiB")
  if (result("rss_growth_file_kib")) printf ", file-backed %s\n", range("%.0f", " KiB")
  if (result("rss_growth_after_1000_kib")) printf "  memory growth from update 1,000 to 100,000 %s\n", range("%.0f", " KiB")
  if (result("flood_seconds")) printf "  flood, send to last shown %s\n", range("%.1f", " s")
  if (result("flood_key_echo_ms")) printf "  flood, key to echo afterwards %s\n", range("%.2f", " ms")
  if (result("idle_proc_cpu_ms")) printf "  idle, utime+stime from /proc/PID/stat (10 ms ticks) %s\n", range("%.0f", " ms")
  if (result("idle_no_match_cpu_ms")) printf "  idle without a match (no polls), same window %s\n", range("%.2f", " ms")
  if (result("idle_polls")) printf "  idle, polls answered per client %s\n", range("%.0f")
  if (result("load_failed_bots")) printf "  server load, bots that failed per round %s\n", range("%.0f")
  if (result("load_server_start_rss_kib")) printf "  server resident at start %s\n", range("%.0f", " KiB")
}
