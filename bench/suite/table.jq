# Turns the benchmarks' figures into ./benchmark's table:
#   jq -n -r --slurpfile gb <(cat GOOGLE-BENCHMARK.json...) --rawfile lines HARNESS-OUTPUT
#      --argjson idle_s SECONDS -f table.jq
# $gb holds Google Benchmark's JSON documents; $lines the harnesses' text, whose lines
#   RESULT key median min max unit     one figure of the harnesses
#   INFO thread TID: X us CPU and Y voluntary switches per update (NAME)
# Each row: figure, median (lowest-highest run), ratio to the floor client measured beside
# it where there is one, target, met or MISSED.

# Numbers with d decimals, as printf's %.Nf would write them.
def fixed(d):
  (. * pow(10; d) | round) as $n
  | (if $n < 0 then "-" else "" end) as $sign
  | ($n | fabs | tostring) as $digits
  | if d == 0 then $sign + $digits
    else ((("0" * (d + 1 - ($digits | length))) // "") + $digits) as $p
      | $sign + $p[0:-d] + "." + $p[-d:]
    end;
def pad(w): tostring | . + ((" " * (w - length)) // "");

# Nearest-rank median and the extremes, as the harnesses take them.
def stats:
  sort as $s | ($s | length) as $n
  | if $n == 0 then null
    else {med: $s[(($n + 1) / 2 | floor) - 1], lo: $s[0], hi: $s[$n - 1]}
    end;

def scale: {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit // "ns"] // 1;
def runs:
  [$gb[] | .benchmarks[]? | select(.run_type == "iteration")
   | {name, rep: (.repetition_index // 0), cpu: (.cpu_time * scale), bytes: (.bytes // 0)}];

def results:
  [$lines | split("\n")[] | split(" ") | select(.[0] == "RESULT" and .[2] != "nan")
   | {key: .[1], value: {med: (.[2] | tonumber), lo: (.[3] | tonumber), hi: (.[4] | tonumber)}}]
  | from_entries;

# The threads that did any work, "CPU/switches (name)", from the first latency run.
def busy_threads:
  [$lines | split("\n")[] | select(startswith("INFO thread "))
   | capture("thread [0-9]+: (?<cpu>[0-9.]+) us CPU and (?<sw>[0-9.]+) voluntary switches per update \\((?<name>[^)]*)\\)")
   | select((.cpu | tonumber) >= 1) | "\(.cpu)/\(.sw) (\(.name))"]
  | join(", ");

runs as $runs | results as $r |

# A Google Benchmark figure: CPU time divided by div, or the bytes counter.
def gb(name; what; div):
  [$runs[] | select(.name == name) | if what == "bytes" then .bytes else .cpu / div end] | stats;
# The ratio of two benchmarks run interleaved in one process, repetition by repetition.
def gb_ratio(num; den):
  ([$runs[] | select(.name == den) | {key: (.rep | tostring), value: .cpu}] | from_entries) as $d
  | [$runs[] | select(.name == num and $d[.rep | tostring] != null) | .cpu / $d[.rep | tostring]] | stats;
def res(key): $r[key];

def range(d; unit): "\(.med | fixed(d))\(unit) (\(.lo | fixed(d))-\(.hi | fixed(d)))";
def ratio_text: if . == null then "-" else range(2; "x") end;
def row(figure; value; floor; target; verdict):
  "| \(figure | pad(50)) | \(value | pad(30)) | \(floor | pad(20)) | \(target | pad(14)) | \(verdict | pad(6)) |";
def judge(ok): if ok then "met" else "MISSED" end;
# A figure is judged as the table shows it, rounded to its decimals: 3.001 switches shown as
# 3.00 meet "<= 3".
def shown(d): fixed(d) | tonumber;

# A row with a target on its own value: at most limit.
def limit_row(figure; s; d; unit; target; limit):
  if s == null then row(figure; "no data"; "-"; target; "MISSED")
  else row(figure; s | range(d; unit); "-"; target; judge((s.med | shown(d)) <= limit)) end;
# A figure of the client with its ratio to the floor beside it; the target is on the value,
# or on the ratio when on_ratio is set.
def floor_row(figure; key; d; unit; target; limit; on_ratio):
  res(key) as $s | res(key + "_x_floor") as $x
  | (if on_ratio then [$x, 2] else [$s, d] end) as [$j, $jd]
  | (if $j == null then null else $j.med | shown($jd) end) as $judged
  | if $s == null then row(figure; "no data"; $x | ratio_text; target; "MISSED")
    else row(figure; $s | range(d; unit); $x | ratio_text; target;
             if $judged == null then "MISSED" else judge($judged <= limit) end) end;
def yes_row(figure; key):
  res(key) as $s
  | if $s == null then row(figure; "no data"; "-"; "yes"; "MISSED")
    else row(figure; if $s.lo == 1 then "yes, every run" elif $s.hi == 1 then "in some runs" else "no" end;
             "-"; "yes"; judge($s.lo == 1)) end;
def no_row(figure; key):
  res(key) as $s
  | if $s == null then row(figure; "no data"; "-"; "no"; "MISSED")
    else row(figure; if $s.hi == 0 then "no, every run" elif $s.lo == 0 then "in some runs" else "yes" end;
             "-"; "no"; judge($s.hi == 0)) end;
def report_row(figure; s; d; unit):
  if s == null then row(figure; "no data"; "-"; "reported"; "MISSED")
  else row(figure; s | range(d; unit); "-"; "reported"; "-") end;

# "  text VALUE" for each figure present, in one line; nothing when none is.
def also(parts):
  [parts | select(.[1] != null) | . as $e | "\($e[0]) \($e[1] | range($e[2]; $e[3]))"] as $p
  | if $p == [] then empty else $p end;

(
  row("figure"; "median (lowest-highest run)"; "x floor (lo-hi pair)"; "target"; ""),
  "|\("-" * 52)|\("-" * 32)|\("-" * 22)|\("-" * 16)|\("-" * 8)|",
  limit_row("decode full-state message, x bare parse"; gb_ratio("decode/state_full"; "bare_parse/state_full"); 2; "x"; "<= 0.5x"; 0.5),
  limit_row("decode small update message, x bare parse"; gb_ratio("decode/small"; "bare_parse/small"); 2; "x"; "<= 0.55x"; 0.55),
  limit_row("encode a play command"; gb("encode_play"; "cpu"; 1); 0; " ns"; "<= 100 ns"; 100),
  limit_row("update frame, diff of drawn canvases: CPU"; gb("BM_UpdateFrame/1"; "cpu"; 1000); 2; " us"; "<= 20 us"; 20),
  limit_row("update frame, diff of drawn canvases: bytes"; gb("BM_UpdateFrame/1"; "bytes"; 1); 0; " B"; "<= 50 B"; 50),
  limit_row("update frame, client panes drawn + diff: CPU"; gb("BM_ClientUpdateFrame"; "cpu"; 1000); 2; " us"; "<= 20 us"; 20),
  limit_row("update frame, client panes drawn + diff: bytes"; gb("BM_ClientUpdateFrame"; "bytes"; 1); 0; " B"; "<= 50 B"; 50),
  limit_row("first frame, drawn canvas: bytes"; gb("BM_FirstFrame/1"; "bytes"; 1); 0; " B"; "<= 6144 B"; 6144),
  limit_row("first frame, client panes with a state: bytes"; gb("BM_ClientFirstFrame"; "bytes"; 1); 0; " B"; "<= 6144 B"; 6144),
  floor_row("server-to-screen latency, p50"; "latency_p50_us"; 0; " us"; "<= 1.5x floor"; 1.5; true),
  floor_row("server-to-screen latency, p99"; "latency_p99_us"; 0; " us"; "<= 1000 us"; 1000; false),
  floor_row("CPU per state update, all threads"; "update_client_cpu_us"; 1; " us"; "<= 2.5x floor"; 2.5; true),
  limit_row("voluntary context switches per state, all threads"; res("update_switches"); 2; ""; "<= 3"; 3),
  floor_row("idle cost, match known, \($idle_s) s windows: CPU"; "idle_cpu_ms"; 2; " ms"; "<= 1.5x floor"; 1.5; true),
  limit_row("idle poll: instructions (callgrind)"; res("poll_instructions"); 0; ""; "<= 10000"; 10000),
  limit_row("idle poll: system calls (strace)"; res("poll_syscalls"); 1; ""; "<= 6"; 6),
  limit_row("state update, 3.8 KB: instructions (callgrind)"; res("state_instructions_3k8"); 0; ""; "<= 100000"; 100000),
  report_row("state update, 20 KB: instructions (callgrind)"; res("state_instructions_20k"); 0; ""),
  limit_row("state update at 400x120, x 120x40: instructions"; res("state_instructions_400x120_x_120x40"); 2; "x"; "<= 1.3x"; 1.3),
  no_row("libm loaded"; "libm_mapped"),
  limit_row("memory: resident above the floor's, idle"; res("idle_rss_over_floor_kib"); 0; " KiB"; "<= 2048 KiB"; 2048),
  limit_row("memory: resident after start-up"; res("rss_startup_kib"); 0; " KiB"; "<= 4096 KiB"; 4096),
  limit_row("memory: growth from update 1,000 to 100,000"; res("rss_growth_after_1000_kib"); 0; " KiB"; "<= 16 KiB"; 16),
  report_row("memory: growth up to update 1,000 (first use)"; res("rss_growth_first_1000_kib"); 0; " KiB"),
  floor_row("start-up to first full frame"; "startup_ms"; 2; " ms"; "<= 5 ms"; 5; false),
  yes_row("flood of 100,000: last one shown"; "flood_last_shown"),
  limit_row("flood of 100,000: growth after 1,000 shown"; res("flood_rss_growth_kib"); 0; " KiB"; "<= 128 KiB"; 128),
  yes_row("flood of 100,000: keys still answer"; "flood_keys_echo"),
  report_row("server load, 50 bot pairs at once: games/s"; res("load_games_per_s"); 0; ""),
  report_row("server load: server peak resident"; res("load_server_peak_rss_kib"); 0; " KiB"),
  "",
  "Also measured:",
  (also(["decode full-state", gb("decode/state_full"; "cpu"; 1), 0, " ns"],
        ["bare parse", gb("bare_parse/state_full"; "cpu"; 1), 0, " ns"]) | "  " + join(", ")),
  (also(["decode small update", gb("decode/small"; "cpu"; 1), 0, " ns"],
        ["bare parse", gb("bare_parse/small"; "cpu"; 1), 0, " ns"]) | "  " + join(", ")),
  (also(["first frame CPU", gb("BM_FirstFrame/1"; "cpu"; 1000), 1, " us"]) | "  " + join(", ")),
  (also(["client panes refilled from a state, drawn and diffed", gb("BM_ClientRefreshAndFrame"; "cpu"; 1000), 1, " us"]) | "  " + join(", ")),
  (also(["client first frame CPU", gb("BM_ClientFirstFrame"; "cpu"; 1000), 1, " us"]) | "  " + join(", ")),
  (also(["floor client, one thread: p50", res("floor_latency_p50_us"), 0, " us"],
        ["p99", res("floor_latency_p99_us"), 0, " us"],
        ["CPU per state", res("floor_update_client_cpu_us"), 1, " us"],
        ["switches per state", res("floor_update_switches"), 2, ""]) | "  " + join(", ")),
  (also(["floor client: start-up", res("floor_startup_ms"), 2, " ms"],
        ["idle", res("floor_idle_cpu_ms"), 2, " ms"],
        ["terminal bytes per state", res("floor_update_pty_bytes"), 0, " B"]) | "  " + join(", ")),
  (also(["real client, threads", res("client_threads"), 0, ""]) | "  " + join(", ")),
  (busy_threads | select(. != "") | "  real client, busy threads per update, us CPU / voluntary switches: " + .),
  (also(["real client, terminal bytes per state update", res("update_pty_bytes"), 1, " B"]) | "  " + join(", ")),
  (also(["real client, terminal bytes up to the first full frame (set-up included)", res("first_frame_pty_bytes"), 0, " B"]) | "  " + join(", ")),
  (also(["latency, worst of 1000", res("latency_max_us"), 0, " us"],
        ["floor's", res("floor_latency_max_us"), 0, " us"]) | "  " + join(", ")),
  (also(["resident after start-up: anonymous", res("rss_startup_anon_kib"), 0, " KiB"],
        ["file-backed (binary and shared libraries)", res("rss_startup_file_kib"), 0, " KiB"]) | "  " + join(", ")),
  (also(["memory growth over 100,000 updates", res("rss_growth_kib"), 0, " KiB"],
        ["anonymous", res("rss_growth_anon_kib"), 0, " KiB"],
        ["file-backed", res("rss_growth_file_kib"), 0, " KiB"]) | "  " + join(", ")),
  (also(["flood, send to last shown", res("flood_seconds"), 1, " s"]) | "  " + join(", ")),
  (also(["flood, growth over the 1,000 states before it (first use)", res("flood_first_use_kib"), 0, " KiB"]) | "  " + join(", ")),
  (also(["flood, key to echo afterwards", res("flood_key_echo_ms"), 2, " ms"]) | "  " + join(", ")),
  (also(["idle, utime+stime from /proc/PID/stat (10 ms ticks)", res("idle_proc_cpu_ms"), 0, " ms"]) | "  " + join(", ")),
  (also(["idle without a match (no polls), same window", res("idle_no_match_cpu_ms"), 2, " ms"]) | "  " + join(", ")),
  (also(["idle, polls answered per client", res("idle_polls"), 0, ""]) | "  " + join(", ")),
  (also(["idle, resident at the window's end", res("idle_rss_kib"), 0, " KiB"],
        ["floor's", res("floor_idle_rss_kib"), 0, " KiB"]) | "  " + join(", ")),
  (also(["floor client, counted: instructions per idle poll", res("floor_poll_instructions"), 0, ""],
        ["system calls per idle poll", res("floor_poll_syscalls"), 1, ""]) | "  " + join(", ")),
  (also(["state update at 400x120: instructions", res("state_instructions_400x120"), 0, ""]) | "  " + join(", ")),
  (also(["server load, bots that failed per round", res("load_failed_bots"), 0, ""]) | "  " + join(", ")),
  (also(["server resident at start", res("load_server_start_rss_kib"), 0, " KiB"]) | "  " + join(", "))
)
