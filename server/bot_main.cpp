// vesk-bot: plays one game against whoever joins the match it finds, at the level -level names,
// then leaves. One line per move on standard error, with its reason, the last being the text
// that ended the game. Exit 0 once the game
// has ended, 1 when the connection fails, the game cannot go on or the server falls silent for
// 30 s, 2 for a bad option.
#include <iostream>

#include "server/bot_runner.hpp"
#include "server/options.hpp"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = vesk::server::parse_options(args, false);
  if (options && options->version) {
    std::cout << vesk::server::version_line("vesk-bot") << "\n";
    return 0;
  }
  if (!options || options->help) {
    if (!options) std::cerr << options.error() << "\n";
    std::cerr << vesk::server::usage(argv[0], false);
    return options ? 0 : 2;
  }
  auto id = vesk::new_uuid();
  if (!id) {
    std::cerr << id.error() << "\n";
    return 2;
  }
  auto log = [](const std::string& line) { std::cerr << line << std::endl; };
  // The id is fresh from the system's randomness, so it seeds the hard level's deals too.
  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < 8; ++i) seed = seed << 8 | id->bytes[i];
  // Held under the 200 ms a move may take, whatever else the machine is doing.
  vesk::server::SearchBudget budget;
  budget.time_limit = std::chrono::milliseconds(150);
  vesk::server::Mind mind(options->level, seed, budget);
  return vesk::server::run_bot(options->host, options->port, *id, log, {}, std::move(mind)).status;
}
