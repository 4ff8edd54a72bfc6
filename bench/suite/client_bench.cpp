// Drives the real client2 on pseudo-terminals against a scripted server and prints RESULT
// lines for ./benchmark: start-up, server-to-screen latency, memory, flood and idle cost.
//   client_bench CLIENT2 startup|latency|memory|flood|idle
//                [-runs N] [-count N] [-seconds S] [-clients N] [-bare N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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
  int runs = 3;
  long count = 0;
  double seconds = 60;
  int clients = 5;
  int bare = 0;  // idle: clients beside them that learn no match and so never poll
};

double micros(Clock::duration d) { return duration<double, std::micro>(d).count(); }
double millis(Clock::duration d) { return duration<double, std::milli>(d).count(); }

// The last cell of a 120x40 frame: a frame is written top to bottom, so once it is there the
// first frame is whole.
bool frame_complete(const ClientRun& c) { return c.screen().at(119, 39) == U'┘'; }

bool ready(ClientRun& c) {
  return c.connected() && frame_complete(c) && c.screen().shows_line("Awaiting player info");
}

std::unique_ptr<ClientRun> start_client(const Settings& s) {
  auto c = std::make_unique<ClientRun>(bench::ClientSetup{s.binary});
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

int startup(const Settings& s) {
  std::vector<double> times, bytes;
  for (int run = 0; run < s.runs; ++run) {
    ClientRun c(bench::ClientSetup{s.binary});
    if (!c.start().empty()) return 1;
    if (!c.pump_until([&] { return frame_complete(c); }, 10s)) return 1;
    times.push_back(millis(Clock::now() - c.started_at()));
    bytes.push_back(static_cast<double>(c.screen_bytes()));  // terminal set-up included
  }
  report("startup_ms", times, "ms");
  report("first_frame_pty_bytes", bytes, "B");
  return 0;
}

// Where the client's CPU goes, thread by thread, per update: a profile without a profiler.
void print_threads(const std::vector<ClientRun::TaskStat>& before, const std::vector<ClientRun::TaskStat>& after,
                   long count) {
  for (const auto& a : after) {
    for (const auto& b : before) {
      if (a.tid != b.tid) continue;
      const double n = static_cast<double>(count);
      std::printf("INFO thread %ld: %.1f us CPU and %.2f voluntary switches per update\n", a.tid,
                  static_cast<double>(a.cpu_ns - b.cpu_ns) / 1e3 / n, static_cast<double>(a.switches - b.switches) / n);
    }
  }
}

int latency(const Settings& s) {
  const long count = s.count ? s.count : 1000;
  std::vector<double> p50, p99, worst, bytes, cpu;
  for (int run = 0; run < s.runs; ++run) {
    auto c = start_client(s);
    if (!c) return 1;
    for (int i = 0; i < 50; ++i)  // warm-up: the first states build the tables
      if (show_state(*c, 5000 + i, i) < 0) return 1;
    std::vector<double> samples;
    const auto bytes0 = c->screen_bytes();
    const auto cpu0 = c->cpu_ns();
    const auto tasks0 = c->task_stats();
    for (long i = 0; i < count; ++i) {
      const double t = show_state(*c, 1000 + i % 4000, i);
      if (t < 0) {
        std::fprintf(stderr, "client_bench: update %ld never showed\n", i);
        return 1;
      }
      samples.push_back(t);
    }
    bytes.push_back(static_cast<double>(c->screen_bytes() - bytes0) / static_cast<double>(count));
    cpu.push_back(static_cast<double>(c->cpu_ns() - cpu0) / 1e3 / static_cast<double>(count));
    if (run == 0) print_threads(tasks0, c->task_stats(), count);
    p50.push_back(bench::quantile(samples, 0.5));
    p99.push_back(bench::quantile(samples, 0.99));
    worst.push_back(bench::quantile(samples, 1.0));
  }
  report("latency_p50_us", p50, "us");
  report("latency_p99_us", p99, "us");
  report("latency_max_us", worst, "us");
  report("update_pty_bytes", bytes, "B");
  report("update_client_cpu_us", cpu, "us");
  return 0;
}

int memory(const Settings& s) {
  const long count = s.count ? s.count : 100000;
  constexpr long kBatch = 100;  // sent back to back, then the last one waited for
  std::vector<double> start_rss, start_anon, start_file, growth, growth_anon, growth_file, steady_growth;
  for (int run = 0; run < s.runs; ++run) {
    auto c = start_client(s);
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
    steady_growth.push_back(static_cast<double>(rss - rss1000));
  }
  report("rss_startup_kib", start_rss, "KiB");
  report("rss_startup_anon_kib", start_anon, "KiB");
  report("rss_startup_file_kib", start_file, "KiB");
  report("rss_growth_kib", growth, "KiB");
  report("rss_growth_anon_kib", growth_anon, "KiB");
  report("rss_growth_file_kib", growth_file, "KiB");
  report("rss_growth_after_1000_kib", steady_growth, "KiB");
  return 0;
}

int flood(const Settings& s) {
  const long count = s.count ? s.count : 100000;
  std::vector<double> seconds, growth, shown, keys, key_ms;
  for (int run = 0; run < s.runs; ++run) {
    auto c = start_client(s);
    if (!c) return 1;
    c->pump_for(300ms);
    const long rss0 = c->rss_kib();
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
  report("flood_keys_echo", keys, "bool");
  report("flood_key_echo_ms", key_ms, "ms");
  return 0;
}

struct IdleSample {
  double cpu_ms = -1, proc_cpu_ms = -1, polls = 0;
};

void idle_one(ClientRun& c, double seconds, bool match, IdleSample& out) {
  long polls = 0;
  c.on_message = [&](const std::string& text) {
    if (text.find("\"command\":\"poll\"") == std::string::npos) return;
    ++polls;
    c.send_text(bench::empty_message());
  };
  if (match) {
    c.send_text(bench::found_message());
    if (!c.pump_until([&] { return c.screen().contains("Result: vesk_lib found"); }, 10s)) return;
  }
  c.pump_for(1s);
  const auto cpu0 = c.cpu_ns(), proc0 = c.proc_cpu_ns();
  polls = 0;
  c.pump_for(duration_cast<Clock::duration>(duration<double>(seconds)));
  out.cpu_ms = static_cast<double>(c.cpu_ns() - cpu0) / 1e6;
  out.proc_cpu_ms = static_cast<double>(c.proc_cpu_ns() - proc0) / 1e6;
  out.polls = static_cast<double>(polls);
}

int idle(const Settings& s) {
  // Idle clients barely run, so several measured side by side disturb each other little and
  // give repeated samples in one window: the first s.clients know a match and poll, the
  // other s.bare do not, which separates the cost of polling from the cost of being alive.
  // All are started here, on one thread, so no client inherits another's terminal.
  std::vector<std::unique_ptr<ClientRun>> clients;
  for (int i = 0; i < s.clients + s.bare; ++i) {
    clients.push_back(start_client(s));
    if (!clients.back()) return 1;
  }
  std::vector<IdleSample> samples(clients.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < clients.size(); ++i)
    threads.emplace_back(idle_one, std::ref(*clients[i]), s.seconds, static_cast<int>(i) < s.clients,
                         std::ref(samples[i]));
  for (auto& t : threads) t.join();
  for (const bool match : {true, false}) {
    std::vector<double> cpu, proc, polls;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if ((static_cast<int>(i) < s.clients) != match) continue;
      if (samples[i].cpu_ms < 0) return 1;
      cpu.push_back(samples[i].cpu_ms);
      proc.push_back(samples[i].proc_cpu_ms);
      polls.push_back(samples[i].polls);
    }
    if (cpu.empty()) continue;
    const std::string key = match ? "idle" : "idle_no_match";
    report(key + "_cpu_ms", cpu, "ms");
    report(key + "_proc_cpu_ms", proc, "ms");
    report(key + "_polls", polls, "polls");
  }
  std::printf("INFO idle window %.0f s\n", s.seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLIENT2 startup|latency|memory|flood|idle [-runs N] [-count N] "
                         "[-seconds S] [-clients N] [-bare N]\n", argv[0]);
    return 2;
  }
  Settings s;
  s.binary = argv[1];
  const std::string mode = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "-runs") s.runs = std::atoi(argv[i + 1]);
    else if (name == "-count") s.count = std::atol(argv[i + 1]);
    else if (name == "-seconds") s.seconds = std::atof(argv[i + 1]);
    else if (name == "-clients") s.clients = std::atoi(argv[i + 1]);
    else if (name == "-bare") s.bare = std::atoi(argv[i + 1]);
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
