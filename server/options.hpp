// The command line of vesk-server and vesk-bot: "-name value", "-name=value", or the same with
// "--"; the last occurrence wins; "--" ends the options. "-h" and "-version" take no value and
// stop the parse. A name that is no option, or any word that is not an option (after "--"
// too), is refused: nothing the user typed is ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/bot_level.hpp"
#include "vesk_lib/util.hpp"

namespace vesk::server {

struct Options {
  std::string host = "127.0.0.1";
  std::int64_t port = 7636;           // 0 lets the system choose (the server prints it)
  std::optional<std::uint64_t> seed;  // deterministic decks and ids when set
  std::int64_t max_per_address = 16;  // connections from one address at once; 0: no limit
  Level level = kDefaultLevel;        // the bot's only
  bool help = false;
  bool version = false;
};

// with_seed: whether "-seed" and "-max-per-address" are options at all (the server's);
// "-level" is the bot's, so it is one exactly when "-seed" is not.
Result<Options> parse_options(const std::vector<std::string_view>& args, bool with_seed);
std::string usage(std::string_view program, bool with_seed);
// The host as a URL or a "HOST:PORT" line holds it: an IPv6 address in brackets, a name or
// an IPv4 address unchanged. Users may write an IPv6 address either way.
std::string url_host(std::string_view host);

// "NAME VERSION", the project's version, for -version.
std::string version_line(std::string_view name);

}  // namespace vesk::server
