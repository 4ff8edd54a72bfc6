// Counts what the client's work costs, where a count does not depend on the machine's noise:
// instructions (callgrind) per idle poll, per state update of two sizes and at two terminal
// sizes, system calls (strace) per idle poll, and whether libm is mapped. Prints RESULT lines
// for ./benchmark.
//   cost_bench CLIENT2 -floor FLOOR -data DIR [-valgrind PATH] [-strace PATH] [-polls N]
// DIR holds state_full.json (the records benchmark's real state). A count is a difference of
// two runs that differ only in how many polls or states they saw, so start-up and exit cancel
// out; the runs go side by side, each on its own thread.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_run.hpp"
#include "messages.hpp"
#include "stats.hpp"

namespace {

using bench::Clock;
using bench::ClientRun;
using namespace std::chrono_literals;

struct Settings {
  std::string binary, floor, data;
  std::string valgrind = "/usr/bin/valgrind", strace = "/usr/bin/strace";
  int polls = 5;     // polls between the two runs of a poll count
  int states = 100;  // states between the two runs of a state count
  std::string scratch;
};

// What one run does once its client is up: true when it got through.
using Workload = std::function<bool(ClientRun&)>;

struct Job {
  bench::ClientSetup setup;
  Workload work;
  bool floor = false;  // the floor draws no panes: up once its frame's corner is there
  std::string out;     // the wrapper's output file
  bool ok = false;
};

bool up(ClientRun& c, const Job& job) {
  const int w = job.setup.width, h = job.setup.height;
  return c.pump_until(
      [&] {
        if (!c.connected()) return false;
        if (job.floor) return c.screen().contains("Awaiting player info");
        return c.screen().at(w - 1, h - 1) == U'┘' && c.screen().shows_line("Awaiting player info");
      },
      120s);  // under valgrind start-up is slow, and a dozen start at once
}

void run_job(Job& job) {
  ClientRun c(job.setup);
  if (!c.start().empty() || !up(c, job)) {
    std::fprintf(stderr, "cost_bench: %s did not come up\n", job.setup.binary.c_str());
    return;
  }
  if (!job.work(c)) {
    std::fprintf(stderr, "cost_bench: a run of %s did not get through\n", job.setup.binary.c_str());
    return;
  }
  job.ok = c.stop(60s);
  if (!job.ok) std::fprintf(stderr, "cost_bench: %s did not end on SIGTERM\n", job.setup.binary.c_str());
}

// Learns a match and answers polls until `polls` have been answered after the first two,
// then waits half a period, so that every poll counted is whole. mark(true) is called half a
// period after the second answer, mark(false) at the end.
Workload idle_polls(int polls, std::function<void(bool)> mark = {}) {
  return [polls, mark](ClientRun& c) {
    int answered = 0;
    c.on_message = [&](const std::string& text) {
      if (text.find("\"command\":\"poll\"") == std::string::npos) return;
      c.send_text(bench::empty_message());
      ++answered;
    };
    c.send_text(bench::found_message());
    if (!c.pump_until([&] { return answered >= 2; }, 60s)) return false;
    c.pump_for(1s);
    if (mark) mark(true);
    if (!c.pump_until([&] { return answered >= 2 + polls; }, std::chrono::seconds(4 * polls + 30))) return false;
    c.pump_for(1s);
    if (mark) mark(false);
    return true;
  };
}

// Shows warm-up states, then `count` more, each waited for on screen.
Workload states(std::shared_ptr<const vesk::SessionCommandResult> state, int count) {
  return [state, count](ClientRun& c) {
    constexpr int kWarm = 30;  // the first states build the tables and page in the code
    for (int i = 0; i < kWarm + count; ++i) {
      const std::int64_t life = 1000 + i;
      c.send_text(bench::with_life(*state, life));
      const std::string line = bench::life_line(life);
      if (!c.pump_until([&] { return c.screen().shows_line(line); }, 60s)) return false;
    }
    return true;
  };
}

// The total instructions of a callgrind output file, or -1.
double callgrind_total(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  double total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0) total = std::atof(line.c_str() + 7);
    if (line.rfind("summary:", 0) == 0 && total < 0) total = std::atof(line.c_str() + 8);
  }
  return total;
}

// strace -ttt's seconds since the epoch, on the clock the marks are taken with.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// System calls that began between two marks, in strace -f -ttt output: "PID SECONDS name(...".
long syscalls_between(const std::string& path, double from, double to) {
  std::ifstream in(path);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long pid = 0;
    double at = 0;
    std::string call;
    if (!(fields >> pid >> at >> call)) continue;
    if (call.rfind("<...", 0) == 0 || call.rfind("---", 0) == 0 || call.rfind("+++", 0) == 0) continue;
    if (at >= from && at <= to) ++n;
  }
  return n;
}

class Counts {
 public:
  explicit Counts(const Settings& s) : s_(s) {}

  // A pair of callgrind runs, n and n + extra of the unit; the index of the first.
  std::size_t callgrind_pair(const std::string& binary, bool floor, int width, int height,
                             const std::function<Workload(int)>& work, int n, int extra) {
    const std::size_t first = jobs_.size();
    for (const int units : {n, n + extra}) {
      auto job = std::make_unique<Job>();
      job->out = s_.scratch + "/callgrind." + std::to_string(jobs_.size());
      job->setup = bench::ClientSetup{binary, width, height,
                                      {s_.valgrind, "--tool=callgrind", "--log-file=" + job->out + ".log",
                                       "--callgrind-out-file=" + job->out}};
      job->work = work(units);
      job->floor = floor;
      jobs_.push_back(std::move(job));
    }
    return first;
  }

  // One strace run over `polls` polls; the index of its job.
  std::size_t strace_run(const std::string& binary, bool floor, double* from, double* to) {
    auto job = std::make_unique<Job>();
    job->out = s_.scratch + "/strace." + std::to_string(jobs_.size());
    job->setup = bench::ClientSetup{binary, 120, 40, {s_.strace, "-f", "-qq", "-ttt", "-o", job->out}};
    job->work = idle_polls(s_.polls, [from, to](bool start) { *(start ? from : to) = wall_now(); });
    job->floor = floor;
    jobs_.push_back(std::move(job));
    return jobs_.size() - 1;
  }

  void run_all() {
    std::vector<std::thread> threads;
    for (auto& job : jobs_) threads.emplace_back(run_job, std::ref(*job));
    for (auto& t : threads) t.join();
  }

  // Instructions per unit of a pair, or nothing when either run failed.
  std::optional<double> per_unit(std::size_t first, int extra) const {
    const Job& a = *jobs_[first];
    const Job& b = *jobs_[first + 1];
    if (!a.ok || !b.ok) return std::nullopt;
    const double ia = callgrind_total(a.out), ib = callgrind_total(b.out);
    if (ia < 0 || ib < 0) return std::nullopt;
    return (ib - ia) / extra;
  }
  const Job& job(std::size_t i) const { return *jobs_[i]; }

 private:
  const Settings& s_;
  std::vector<std::unique_ptr<Job>> jobs_;
};

std::vector<double> one(std::optional<double> v) { return v ? std::vector<double>{*v} : std::vector<double>{}; }

// Whether a plain client2, up and idle, has libm mapped: 1 or 0, nothing when it did not come up.
std::optional<double> libm_mapped(const std::string& binary) {
  ClientRun c(bench::ClientSetup{binary});
  Job job{bench::ClientSetup{binary}, {}, false, {}, false};
  if (!c.start().empty() || !up(c, job)) return std::nullopt;
  std::ifstream maps("/proc/" + std::to_string(c.pid()) + "/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/libm.so") != std::string::npos || line.find("/libm-") != std::string::npos) return 1;
  return 0;
}

int run(const Settings& s) {
  Counts counts(s);
  const auto small = bench::state_from_file(s.data + "/state_full.json");
  const auto big = bench::state_from_file(s.data + "/state_full.json", 20 * 1024);
  if (!small || !big) {
    std::fprintf(stderr, "cost_bench: no state in %s/state_full.json\n", s.data.c_str());
    return 1;
  }
  const auto small_p = std::make_shared<const vesk::SessionCommandResult>(*small);
  const auto big_p = std::make_shared<const vesk::SessionCommandResult>(*big);
  const auto idle = [](int n) { return idle_polls(n); };
  const auto small_states = [&](int n) { return states(small_p, n); };
  const auto big_states = [&](int n) { return states(big_p, n); };
  constexpr int kBase = 1;  // polls of the shorter run, after the two that settle it
  const int few = 10;       // states of the shorter run, after the warm-up

  const auto poll = counts.callgrind_pair(s.binary, false, 120, 40, idle, kBase, s.polls);
  const auto floor_poll = counts.callgrind_pair(s.floor, true, 120, 40, idle, kBase, s.polls);
  const auto state_small = counts.callgrind_pair(s.binary, false, 120, 40, small_states, few, s.states);
  const auto state_big = counts.callgrind_pair(s.binary, false, 120, 40, big_states, few, s.states);
  const auto state_wide = counts.callgrind_pair(s.binary, false, 400, 120, small_states, few, s.states);
  double from = 0, to = 0, floor_from = 0, floor_to = 0;
  const auto calls = counts.strace_run(s.binary, false, &from, &to);
  const auto floor_calls = counts.strace_run(s.floor, true, &floor_from, &floor_to);
  counts.run_all();

  const auto per_poll_calls = [&](std::size_t i, double a, double b) -> std::optional<double> {
    if (!counts.job(i).ok || b <= a) return std::nullopt;
    return static_cast<double>(syscalls_between(counts.job(i).out, a, b)) / s.polls;
  };
  bench::report("poll_instructions", one(counts.per_unit(poll, s.polls)), "instructions");
  bench::report("floor_poll_instructions", one(counts.per_unit(floor_poll, s.polls)), "instructions");
  const auto small_ir = counts.per_unit(state_small, s.states);
  const auto wide_ir = counts.per_unit(state_wide, s.states);
  bench::report("state_instructions_3k8", one(small_ir), "instructions");
  bench::report("state_instructions_20k", one(counts.per_unit(state_big, s.states)), "instructions");
  bench::report("state_instructions_400x120", one(wide_ir), "instructions");
  bench::report("state_instructions_400x120_x_120x40",
                one(small_ir && wide_ir && *small_ir > 0 ? std::optional<double>(*wide_ir / *small_ir) : std::nullopt), "x");
  bench::report("poll_syscalls", one(per_poll_calls(calls, from, to)), "calls");
  bench::report("floor_poll_syscalls", one(per_poll_calls(floor_calls, floor_from, floor_to)), "calls");
  bench::report("libm_mapped", one(libm_mapped(s.binary)), "bool");
  std::printf("INFO state sizes %zu and %zu bytes\n", bench::with_life(*small, 1000).size(),
              bench::with_life(*big, 1000).size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CLIENT2 -floor FLOOR -data DIR [-valgrind PATH] [-strace PATH] "
                         "[-polls N] [-states N] [-scratch DIR]\n", argv[0]);
    return 2;
  }
  Settings s;
  s.binary = argv[1];
  s.scratch = "/tmp";
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "-floor") s.floor = argv[i + 1];
    else if (name == "-data") s.data = argv[i + 1];
    else if (name == "-valgrind") s.valgrind = argv[i + 1];
    else if (name == "-strace") s.strace = argv[i + 1];
    else if (name == "-polls") s.polls = std::atoi(argv[i + 1]);
    else if (name == "-states") s.states = std::atoi(argv[i + 1]);
    else if (name == "-scratch") s.scratch = argv[i + 1];
  }
  if (s.floor.empty() || s.data.empty()) {
    std::fprintf(stderr, "cost_bench: -floor and -data are needed\n");
    return 2;
  }
  return run(s);
}
