// Drives the real client2 on pseudo-terminals against a scripted server and prints RESULT
// lines for ./benchmark: start-up, server-to-screen latency, memory, flood and idle cost.
//   client_bench CLIENT2 startup|latency|memory|flood|idle
//                [-floor FLOOR] [-runs N] [-count N] [-seconds S] [-clients N] [-bare N] [-rounds N]
// With -floor, start-up, latency and idle also run the floor client the same way, its runs
// interleaved with client2's (floor, client2, floor, ...), and each figure is reported as a
// ratio to the floor too, taken pair by pair, so that a noisy minute slows both sides alike.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client_run.hpp"
#include "messages.hpp"
#include "stats.hpp"

namespace {

using bench::Clock;
using bench::ClientRun;
using bench::report;
using std::chrono::duration;
using namespace std::chrono_literals;

struct Settings {
  std::string binary;
  std::string floor;  // the floor client, or empty
  int runs = 3;
  long count = 0;
  double seconds = 60;
  int clients = 5;
  int bare = 0;  // idle: clients beside them that learn no match and so never poll
  int rounds = 1;  // idle: windows one after another, each with clients of its own
};

double micros(Clock::duration d) { return duration<double, std::micro>(d).count(); }
double millis(Clock::duration d) { return duration<double, std::milli>(d).count(); }

// The last cell of a 120x40 frame: a frame is written top to bottom, so once it is there the
// first frame is whole.
bool frame_complete(const ClientRun& c) { return c.screen().at(119, 39) == U'┘'; }

bool ready(ClientRun& c) {
  return c.connected() && frame_complete(c) && c.screen().shows_line("Awaiting player info");
}

std::unique_ptr<ClientRun> start_client(const std::string& binary) {
  auto c = std::make_unique<ClientRun>(bench::ClientSetup{binary});
  const std::string error = c->start();
  if (!error.empty()) {
    std::fprintf(stderr, "client_bench: %s\n", error.c_str());
    return nullptr;
  }
  if (!c->pump_until([&] { return ready(*c); }, 10s)) {
    std::fprintf(stderr, "client_bench: the client did not come up; its screen:\n");
    for (int y = 0; y < 40; ++y) std::fprintf(stderr, "%s\n", c->screen().row(y).c_str());
    return nullptr;
  }
  return c;
}

// Sends one state and waits until the status pane shows it; the time taken, or -1.
double show_state(ClientRun& c, std::int64_t life, std::int64_t step) {
  const std::string message = bench::state_message(life, 20, step);
  const std::string line = bench::life_line(life);
  const auto t0 = Clock::now();
  c.send_text(message);
  if (!c.pump_until([&] { return c.screen().shows_line(line); }, 5s)) return -1;
  return micros(Clock::now() - t0);
}

// Each value of a over its pair in b: the pairs ran next to each other.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) out.push_back(a[i] / b[i]);
  return out;
}

// A figure of client2, the same of the floor (when there is one) and, for a time, their ratio.
void report_pair(const std::string& key, const std::vector<double>& client, const std::vector<double>& floor,
                 const char* unit, bool ratio = true) {
  report(key, client, unit);
  if (floor.empty()) return;
  report("floor_" + key, floor, unit);
  if (ratio) report(key + "_x_floor", ratios(client, floor), "x");
}

// The programs of one series of runs: the floor before client2 in each round, when there is one.
std::vector<const std::string*> round_of(const Settings& s) {
  if (s.floor.empty()) return {&s.binary};
  return {&s.floor, &s.binary};
}

int startup(const Settings& s) {
  std::map<const std::string*, std::vector<double>> times, bytes;
  for (int run = 0; run < s.runs; ++run) {
    for (const std::string* binary : round_of(s)) {
      ClientRun c(bench::ClientSetup{*binary});
      if (!c.start().empty()) return 1;
      if (!c.pump_until([&] { return frame_complete(c); }, 10s)) return 1;
      times[binary].push_back(millis(Clock::now() - c.started_at()));
      bytes[binary].push_back(static_cast<double>(c.screen_bytes()));  // terminal set-up included
    }
  }
  report_pair("startup_ms", times[&s.binary], times[&s.floor], "ms");
  report("first_frame_pty_bytes", bytes[&s.binary], "B");
  return 0;
}

using Tasks = std::vector<ClientRun::TaskStat>;

// Where the client's CPU goes, thread by thread, per update: a profile without a profiler.
void print_threads(const Tasks& before, const Tasks& after, long count) {
  std::printf("INFO threads %zu\n", after.size());
  for (const auto& a : after) {
    for (const auto& b : before) {
      if (a.tid != b.tid) continue;
      const double n = static_cast<double>(count);
      std::printf("INFO thread %ld: %.1f us CPU and %.2f voluntary switches per update (%s)\n", a.tid,
                  static_cast<double>(a.cpu_ns - b.cpu_ns) / 1e3 / n, static_cast<double>(a.switches - b.switches) / n,
                  a.name.c_str());
    }
  }
}

// Voluntary context switches of every thread alive at both ends.
double switches_between(const Tasks& before, const Tasks& after) {
  long sum = 0;
  for (const auto& a : after)
    for (const auto& b : before)
      if (a.tid == b.tid) sum += a.switches - b.switches;
  return static_cast<double>(sum);
}

struct LatencyRun {
  double p50 = 0, p99 = 0, worst = 0, bytes = 0, cpu_us = 0, switches = 0, threads = 0;
  Tasks before, after;
};

// One program started, warmed up and timed over count states.
std::optional<LatencyRun> latency_run(const std::string& binary, long count) {
  auto c = start_client(binary);
  if (!c) return std::nullopt;
  for (int i = 0; i < 50; ++i)  // warm-up: the first states build the tables
    if (show_state(*c, 5000 + i, i) < 0) return std::nullopt;
  std::vector<double> samples;
  LatencyRun out;
  const auto bytes0 = c->screen_bytes();
  const auto cpu0 = c->cpu_ns();
  out.before = c->task_stats();
  for (long i = 0; i < count; ++i) {
    const double t = show_state(*c, 1000 + i % 4000, i);
    if (t < 0) {
      std::fprintf(stderr, "client_bench: update %ld never showed on %s\n", i, binary.c_str());
      return std::nullopt;
    }
    samples.push_back(t);
  }
  const double n = static_cast<double>(count);
  out.after = c->task_stats();
  out.bytes = static_cast<double>(c->screen_bytes() - bytes0) / n;
  out.cpu_us = static_cast<double>(c->cpu_ns() - cpu0) / 1e3 / n;
  out.switches = switches_between(out.before, out.after) / n;
  out.threads = static_cast<double>(out.after.size());
  out.p50 = bench::quantile(samples, 0.5);
  out.p99 = bench::quantile(samples, 0.99);
  out.worst = bench::quantile(samples, 1.0);
  return out;
}

int latency(const Settings& s) {
  const long count = s.count ? s.count : 1000;
  struct Series {
    std::vector<double> p50, p99, worst, bytes, cpu, switches, threads;
  };
  std::map<const std::string*, Series> series;
  for (int run = 0; run < s.runs; ++run) {
    for (const std::string* binary : round_of(s)) {
      const auto r = latency_run(*binary, count);
      if (!r) return 1;
      if (run == 0 && binary == &s.binary) print_threads(r->before, r->after, count);
      Series& to = series[binary];
      to.p50.push_back(r->p50);
      to.p99.push_back(r->p99);
      to.worst.push_back(r->worst);
      to.bytes.push_back(r->bytes);
      to.cpu.push_back(r->cpu_us);
      to.switches.push_back(r->switches);
      to.threads.push_back(r->threads);
    }
  }
  const Series& c = series[&s.binary];
  const Series& f = series[&s.floor];
  report_pair("latency_p50_us", c.p50, f.p50, "us");
  report_pair("latency_p99_us", c.p99, f.p99, "us");
  report_pair("latency_max_us", c.worst, f.worst, "us");
  report_pair("update_client_cpu_us", c.cpu, f.cpu, "us");
  report_pair("update_switches", c.switches, f.switches, "switches", false);
  report_pair("client_threads", c.threads, f.threads, "threads", false);
  report("update_pty_bytes", c.bytes, "B");
  if (!f.bytes.empty()) report("floor_update_pty_bytes", f.bytes, "B");
  return 0;
}

int memory(const Settings& s) {
  const long count = s.count ? s.count : 100000;
  constexpr long kBatch = 100;  // sent back to back, then the last one waited for
  std::vector<double> start_rss, start_anon, start_file, growth, growth_anon, growth_file, first_growth, steady_growth;
  for (int run = 0; run < s.runs; ++run) {
    auto c = start_client(s.binary);
    if (!c) return 1;
    c->pump_for(300ms);
    const long rss0 = c->rss_kib();
    long rss1000 = rss0;
    const long anon0 = c->rss_anon_kib(), file0 = c->rss_file_kib();
    start_anon.push_back(static_cast<double>(c->rss_anon_kib()));
    start_file.push_back(static_cast<double>(c->rss_file_kib()));
    for (long sent = 0; sent < count;) {
      const long end = std::min(sent + kBatch, count);
      for (; sent < end - 1; ++sent) c->send_text(bench::state_message(100000 + sent, 20, sent));
      if (show_state(*c, 100000 + sent, sent) < 0) return 1;
      ++sent;
      if (sent == 1000) rss1000 = c->rss_kib();
    }
    c->pump_for(100ms);
    const long rss = c->rss_kib();
    start_rss.push_back(static_cast<double>(rss0));
    growth.push_back(static_cast<double>(rss - rss0));
    growth_anon.push_back(static_cast<double>(c->rss_anon_kib() - anon0));
    growth_file.push_back(static_cast<double>(c->rss_file_kib() - file0));
    first_growth.push_back(static_cast<double>(rss1000 - rss0));
    steady_growth.push_back(static_cast<double>(rss - rss1000));
  }
  report("rss_startup_kib", start_rss, "KiB");
  report("rss_startup_anon_kib", start_anon, "KiB");
  report("rss_startup_file_kib", start_file, "KiB");
  report("rss_growth_kib", growth, "KiB");
  report("rss_growth_anon_kib", growth_anon, "KiB");
  report("rss_growth_file_kib", growth_file, "KiB");
  report("rss_growth_first_1000_kib", first_growth, "KiB");
  report("rss_growth_after_1000_kib", steady_growth, "KiB");
  return 0;
}

int flood(const Settings& s) {
  const long count = s.count ? s.count : 100000;
  std::vector<double> seconds, growth, first_use, shown, keys, key_ms;
  for (int run = 0; run < s.runs; ++run) {
    auto c = start_client(s.binary);
    if (!c) return 1;
    c->pump_for(300ms);
    // The first thousand states page in the code a state runs through, as in the memory
    // figure; what a backlog could make the client hold is what grows after them.
    const long rss_start = c->rss_kib();
    constexpr long kWarm = 1000;
    for (long i = 0; i < kWarm - 1; ++i) c->send_text(bench::state_message(i, 20, i));
    if (show_state(*c, kWarm - 1, kWarm - 1) < 0) return 1;
    c->pump_for(100ms);
    const long rss0 = c->rss_kib();
    first_use.push_back(static_cast<double>(rss0 - rss_start));
    long peak = rss0;
    const auto t0 = Clock::now();
    for (long sent = 0; sent < count;) {
      while (c->queued() < (256 << 10) && sent < count) {
        c->send_text(bench::state_message(100000 + sent, 20, sent));
        if (++sent % 1000 == 0) peak = std::max(peak, c->rss_kib());
      }
      c->pump(10);
      if (!c->alive()) return 1;
    }
    const std::string last = bench::life_line(100000 + count - 1);
    auto sampled = Clock::now();
    const bool ok = c->pump_until(
        [&] {
          if (Clock::now() - sampled > 20ms) {  // the backlog drains here: watch memory meanwhile
            peak = std::max(peak, c->rss_kib());
            sampled = Clock::now();
          }
          return c->queued() == 0 && c->screen().shows_line(last);
        },
        120s);
    seconds.push_back(duration<double>(Clock::now() - t0).count());
    peak = std::max(peak, c->rss_kib());
    growth.push_back(static_cast<double>(peak - rss0));
    shown.push_back(ok ? 1 : 0);
    const auto k0 = Clock::now();
    c->type("flood over");
    const bool echoed = c->pump_until([&] { return c->screen().row(32).find("flood over") != std::string::npos; }, 10s);
    keys.push_back(echoed ? 1 : 0);
    key_ms.push_back(millis(Clock::now() - k0));
  }
  report("flood_seconds", seconds, "s");
  report("flood_last_shown", shown, "bool");
  report("flood_rss_growth_kib", growth, "KiB");
  report("flood_first_use_kib", first_use, "KiB");
  report("flood_keys_echo", keys, "bool");
  report("flood_key_echo_ms", key_ms, "ms");
  return 0;
}

struct IdleSample {
  double cpu_ms = -1, proc_cpu_ms = -1, polls = 0, rss_kib = -1;
};

// What a client in the idle window is: what it runs and whether it learns a match.
struct IdleRole {
  const std::string* binary;
  bool match;
  bool floor;
};

void idle_one(ClientRun& c, double seconds, IdleRole role, IdleSample& out) {
  long polls = 0;
  c.on_message = [&](const std::string& text) {
    if (text.find("\"command\":\"poll\"") == std::string::npos) return;
    ++polls;
    c.send_text(bench::empty_message());
  };
  if (role.match) {
    c.send_text(bench::found_message());
    // The floor shows no messages: the settling second below covers its taking the match.
    if (!role.floor && !c.pump_until([&] { return c.screen().contains("Result: vesk_lib found"); }, 10s)) return;
  }
  c.pump_for(1s);
  const auto cpu0 = c.cpu_ns(), proc0 = c.proc_cpu_ns();
  polls = 0;
  c.pump_for(duration_cast<Clock::duration>(duration<double>(seconds)));
  out.cpu_ms = static_cast<double>(c.cpu_ns() - cpu0) / 1e6;
  out.proc_cpu_ms = static_cast<double>(c.proc_cpu_ns() - proc0) / 1e6;
  out.polls = static_cast<double>(polls);
  out.rss_kib = static_cast<double>(c.rss_kib());
}

// The clients of the idle window: s.clients client2 that know a match and poll, as many
// floors beside them (each started just before its client2), then s.bare client2 that
// know none, which separates the cost of polling from the cost of being alive.
std::vector<IdleRole> idle_roles(const Settings& s) {
  std::vector<IdleRole> roles;
  for (int i = 0; i < s.clients; ++i) {
    if (!s.floor.empty()) roles.push_back({&s.floor, true, true});
    roles.push_back({&s.binary, true, false});
  }
  for (int i = 0; i < s.bare; ++i) roles.push_back({&s.binary, false, false});
  return roles;
}

// One window: every client of the roles started, then watched side by side; their samples in
// the roles' order, or nothing when one did not come up.
std::optional<std::vector<IdleSample>> idle_window(const Settings& s, const std::vector<IdleRole>& roles) {
  // Idle clients barely run, so several measured side by side disturb each other little and
  // give repeated samples in one window. All are started here, on one thread, so no client
  // inherits another's terminal.
  std::vector<std::unique_ptr<ClientRun>> clients;
  for (const IdleRole& role : roles) {
    clients.push_back(start_client(*role.binary));
    if (!clients.back()) return std::nullopt;
  }
  std::vector<IdleSample> samples(clients.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i)
    threads.emplace_back(idle_one, std::ref(*clients[i]), s.seconds, roles[i], std::ref(samples[i]));
  for (auto& t : threads) t.join();
  return samples;
}

// Each round is a window of its own; a client2 and the floor started just before it are a
// pair, and the ratio is taken pair by pair, so that both sides of a ratio ran in the same
// seconds on the same machine.
int idle(const Settings& s) {
  const std::vector<IdleRole> roles = idle_roles(s);
  struct Group {
    const char* key;
    bool match, floor;
  };
  const Group groups[] = {{"idle", true, false}, {"idle_no_match", false, false}, {"floor_idle", true, true}};
  std::map<std::string, std::vector<double>> cpu, proc, polls, rss;
  std::vector<double> ratio, rss_over;
  for (int round = 0; round < s.rounds; ++round) {
    const auto samples = idle_window(s, roles);
    if (!samples) return 1;
    for (std::size_t i = 0; i < samples->size(); ++i) {
      const IdleSample& x = (*samples)[i];
      if (x.cpu_ms < 0) return 1;
      for (const Group& g : groups) {
        if (roles[i].match != g.match || roles[i].floor != g.floor) continue;
        cpu[g.key].push_back(x.cpu_ms);
        proc[g.key].push_back(x.proc_cpu_ms);
        polls[g.key].push_back(x.polls);
        rss[g.key].push_back(x.rss_kib);
      }
      // idle_roles puts each floor just before its client2.
      if (roles[i].floor && i + 1 < samples->size() && !roles[i + 1].floor) {
        const IdleSample& y = (*samples)[i + 1];
        if (x.cpu_ms > 0) ratio.push_back(y.cpu_ms / x.cpu_ms);
        if (x.rss_kib >= 0 && y.rss_kib >= 0) rss_over.push_back(y.rss_kib - x.rss_kib);
      }
    }
  }
  for (const Group& g : groups) {
    if (cpu[g.key].empty()) continue;
    report(std::string(g.key) + "_cpu_ms", cpu[g.key], "ms");
    report(std::string(g.key) + "_proc_cpu_ms", proc[g.key], "ms");
    report(std::string(g.key) + "_polls", polls[g.key], "polls");
    report(std::string(g.key) + "_rss_kib", rss[g.key], "KiB");
  }
  if (!s.floor.empty()) {
    report("idle_cpu_ms_x_floor", ratio, "x");
    report("idle_rss_over_floor_kib", rss_over, "KiB");
  }
  std::printf("INFO idle window %.0f s, %d rounds\n", s.seconds, s.rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLIENT2 startup|latency|memory|flood|idle [-floor FLOOR] [-runs N] "
                         "[-count N] [-seconds S] [-clients N] [-bare N] [-rounds N]\n", argv[0]);
    return 2;
  }
  Settings s;
  s.binary = argv[1];
  const std::string mode = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "-floor") s.floor = argv[i + 1];
    else if (name == "-runs") s.runs = std::atoi(argv[i + 1]);
    else if (name == "-count") s.count = std::atol(argv[i + 1]);
    else if (name == "-seconds") s.seconds = std::atof(argv[i + 1]);
    else if (name == "-clients") s.clients = std::atoi(argv[i + 1]);
    else if (name == "-bare") s.bare = std::atoi(argv[i + 1]);
    else if (name == "-rounds") s.rounds = std::atoi(argv[i + 1]);
  }
  const std::map<std::string, int (*)(const Settings&)> modes = {
      {"startup", startup}, {"latency", latency}, {"memory", memory}, {"flood", flood}, {"idle", idle}};
  const auto it = modes.find(mode);
  if (it == modes.end()) {
    std::fprintf(stderr, "client_bench: unknown mode %s\n", mode.c_str());
    return 2;
  }
  return it->second(s);
}
