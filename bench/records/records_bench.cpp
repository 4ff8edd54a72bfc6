/*
 * Times the decoding of a session command result against a bare Boost.JSON parse of the same
 * bytes, and the encoding of one play command. The input is loaded or built before the timed loop,
 * so file access and string building stay out of the figures. Each result lives inside its
 * iteration, so freeing it is part of the time.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <vector>
#include <sstream>
#include <string_view>

#include <boost/json/parse.hpp>

#include "vesk_lib/session.hpp"

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string file(const char* name) {
  std::ifstream in(std::string(VESK_BENCH_DATA) + "/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A state at the client's 1 MiB message cap whose hand is a list of empty cards.
std::string long_hand() {
  // The first {} is already in the head, so that each later item can bring its own comma.
  std::string out = R"({"result":"played","game_result":{"result_type":"s","state_result":)"
                    R"({"player":{"hand":[{})";
  while (out.size() + 8 < (1u << 20)) out += ",{}";
  // Items are 3 bytes and the tail is 5. The loop last appends at 2^20 - 9 bytes or less, so the
  // whole message ends between 2^20 - 3 and 2^20 - 1 bytes, just under the cap.
  return out + "]}}}}";
}

std::string data(const char* name) {
  // Compared as a string_view, since == on two char pointers would compare addresses.
  if (std::string_view(name) == "long_hand") return long_hand();
  return file(name);
}

void decode(benchmark::State& state, const char* name) {
  const std::string bytes = data(name);
  // Checked once, untimed: otherwise a fixture that is refused would be timed on its error path.
  // After SkipWithError the loop below runs no iterations.
  if (!vesk::read_session_command_result(bytes)) state.SkipWithError("fixture does not read");
  for (auto _ : state) {
    auto result = vesk::read_session_command_result(bytes);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void bare_parse(benchmark::State& state, const char* name) {
  const std::string bytes = data(name);
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(bytes, ec);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void encode_play(benchmark::State& state) {
  const vesk::SessionCommand play{*vesk::parse_uuid("79c8c292-6b94-45b5-b498-82321e35049e"),
                                  *vesk::parse_uuid("eb7a7995-9588-432d-8242-aadbc8f429a4"),
                                  "play", vesk::Command{1, "a", "attack 2 <3>"}};
  std::string out;
  // Reserved once; clear() keeps the capacity, so the loop measures writing and not the growth of
  // the buffer.
  out.reserve(512);
  for (auto _ : state) {
    out.clear();
    vesk::write_json(out, play);
    benchmark::DoNotOptimize(out.data());
  }
}

// On a shared machine the fastest of several repetitions says most about the code itself.
double fastest(const std::vector<double>& times) {
  // Needs at least one time, since the result of min_element is dereferenced.
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK_CAPTURE(decode, state_full, "state_full.json")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(bare_parse, state_full, "state_full.json")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(decode, small, "small.json")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(bare_parse, small, "small.json")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(decode, long_hand, "long_hand")->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(bare_parse, long_hand, "long_hand")->ComputeStatistics("min", fastest);
BENCHMARK(encode_play)->ComputeStatistics("min", fastest);

}  // namespace

BENCHMARK_MAIN();
