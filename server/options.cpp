/*
 * Reads the command line options of two programs, the server and the bot, into one Options value,
 * and builds their usage and version texts. The with_seed flag tells them apart: true selects the
 * server's options, false the bot's. parse_options splits each argument into name and value,
 * checks the name with takes_value, and lets set_option convert and store the value; the first
 * error ends the parse.
 */
#include "server/options.hpp"

#include <charconv>

namespace vesk::server {
namespace {

// Accepts only a number that fills the whole text: "80x" stops at the x and fails, as do empty
// text and a value too large for Int. out may have been written even on failure.
template <class Int>
bool parse_int(std::string_view text, Int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

Result<Options> bad(std::string text) { return Result<Options>::failure(std::move(text)); }

// Must name the same options as set_option: one missing here is refused before its value is looked
// at.
bool takes_value(std::string_view name, bool with_seed) {
  return name == "host" || name == "port" ||
         ((name == "seed" || name == "max-per-address") && with_seed) || (name == "level" && !with_seed);
}

// Applies one option; returns the error text, empty on success.
std::string set_option(Options& o, std::string_view name, std::string_view value, bool with_seed) {
  if (name == "host") {
    o.host = std::string(value);
  } else if (name == "port") {
    // Port 0 passes, 70000 is refused.
    if (!parse_int(value, o.port) || o.port < 0 || o.port > 65535)
      return "invalid value \"" + std::string(value) + "\" for flag -port";
  } else if (name == "seed" && with_seed) {
    std::uint64_t seed = 0;
    // Parsed as unsigned, so "-1" is an error.
    if (!parse_int(value, seed)) return "invalid value \"" + std::string(value) + "\" for flag -seed";
    o.seed = seed;
  } else if (name == "max-per-address" && with_seed) {
    if (!parse_int(value, o.max_per_address) || o.max_per_address < 0)
      return "invalid value \"" + std::string(value) + "\" for flag -max-per-address";
  } else if (name == "level" && !with_seed) {
    auto level = parse_level(value);
    if (!level) return "invalid value \"" + std::string(value) + "\" for flag -level: easy, normal or hard";
    o.level = *level;
  } else {
    return "flag provided but not defined: -" + std::string(name);
  }
  return {};
}

}  // namespace

// Expects args without the program name, which would be refused as an unexpected argument. A
// repeated option overwrites the earlier value.
Result<Options> parse_options(const std::vector<std::string_view>& args, bool with_seed) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") {
      if (i + 1 < args.size()) return bad("unexpected argument: " + std::string(args[i + 1]));
      break;
    }
    // Also refuses an empty argument and a lone "-", so reading arg[1] below stays in range.
    if (arg.size() < 2 || arg[0] != '-') return bad("unexpected argument: " + std::string(arg));
    // One dash or two mean the same: "-port" and "--port" both become "port".
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    // Returns at once, leaving later arguments unchecked: "-help -x" succeeds, "-x -help" fails.
    if (arg == "h" || arg == "help") {
      o.help = true;
      return o;
    }
    if (arg == "version") {
      o.version = true;
      return o;
    }
    std::string_view name = arg;
    std::string_view value;
    auto eq = arg.find('=');
    // Splits at the first '=', so "-host=a=b" gives the value "a=b".
    if (eq != std::string_view::npos) name = arg.substr(0, eq);
    // Known before its value is taken, so a misspelt flag is named as such, not as valueless.
    if (!takes_value(name, with_seed)) return bad("flag provided but not defined: -" + std::string(name));
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, even with a leading dash, and the index
      // moves past it.
      value = args[++i];
    } else {
      return bad("flag needs an argument: -" + std::string(name));
    }
    if (auto err = set_option(o, name, value, with_seed); !err.empty()) return bad(err);
  }
  return o;
}

// The server listens where the bot connects, so the two share the options but not their texts.
std::string usage(std::string_view program, bool with_seed) {
  // The defaults are written out as plain text, so a changed default has to be changed here as
  // well.
  std::string text = "Usage of " + std::string(program) + ":\n";
  if (with_seed) {
    text += "  -host string\n    \thost name or address to listen on, every address of a name (default \"127.0.0.1\")\n";
    text += "  -max-per-address int\n    \tconnections from one address at once; 0 for no limit (default 16)\n";
    text += "  -port int\n    \tport to listen on; 0 lets the system choose (default 7636)\n";
    text += "  -seed int\n    \tdeal decks and ids from this seed, predictably: for tests (default: random)\n";
  } else {
    text += "  -host string\n    \thost name or address of the server to connect to (default \"127.0.0.1\")\n";
    text += "  -port int\n    \tport of the server to connect to (default 7636)\n";
    text += "  -level string\n    \thow well it plays: easy, normal or hard (default \"normal\")\n";
  }
  return text;
}

std::string url_host(std::string_view host) {
  // Names and IPv4 addresses have no colon; an IPv6 address always has one.
  std::string out(host);
  // Turns "::1" into "[::1]" and leaves "[::1]" alone. The colon test comes first, so front() is
  // not reached for an empty host.
  if (host.find(':') != std::string_view::npos && host.front() != '[') {
    out.insert(out.begin(), '[');
    out.push_back(']');
  }
  return out;
}

std::string version_line(std::string_view name) { return std::string(name) + " " + VESK_VERSION; }

}  // namespace vesk::server
