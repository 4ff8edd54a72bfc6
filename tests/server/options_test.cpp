/*
 * Checks how the server's command line is read, in process and without opening a socket. A table
 * pairs each argument list with either an exact error text or the settings it must yield, and one
 * loop runs the parser over the rows. Help and version requests, which end parsing early, have
 * their own test, as does the bracketing of IPv6 hosts for URLs. No case leaves state for another,
 * so rows and tests may run in any order.
 */
#include <gtest/gtest.h>

#include "server/options.hpp"

namespace vesk::server {
namespace {

struct OptionCase {
  std::vector<std::string_view> args;
  // Passed straight to parse_options. When false, both -seed and -max-per-address are refused as
  // not defined, not just -seed.
  bool with_seed;
  const char* error;  // "" when the parse succeeds
  const char* host;
  std::int64_t port;
  std::optional<std::uint64_t> seed;
  // Kept last with a default so that rows can leave it out. 16 is then what a parse without the
  // option must give, while an explicit 0 must come through as 0.
  std::int64_t max_per_address = 16;
};

// A repeated flag keeps its last value, so "-port 1 -port 2" gives 2. Error texts show one dash
// however the flag was typed: "--foo" is reported as "-foo".
const OptionCase kOptions[] = {
    {{}, true, "", "127.0.0.1", 7636, std::nullopt},
    {{"-port", "0"}, true, "", "127.0.0.1", 0, std::nullopt},
    {{"--port=9000", "-host", "::1"}, true, "", "::1", 9000, std::nullopt},
    {{"-port", "1", "-port", "2"}, true, "", "127.0.0.1", 2, std::nullopt},
    {{"-seed", "42"}, true, "", "127.0.0.1", 7636, 42u},
    {{"-port", "5", "--"}, true, "", "127.0.0.1", 5, std::nullopt},
    {{"-host", "[::1]"}, false, "", "[::1]", 7636, std::nullopt},
    // Nothing typed is passed over: a stray word, after "--" too, is refused.
    {{"-port", "5", "--", "-port", "6"}, true, "unexpected argument: -port", "", 0, std::nullopt},
    {{"-port", "5", "rest", "-port", "6"}, true, "unexpected argument: rest", "", 0, std::nullopt},
    {{"-port=0", "extra"}, true, "unexpected argument: extra", "", 0, std::nullopt},
    {{"-"}, false, "unexpected argument: -", "", 0, std::nullopt},
    // An unknown name is named as such, whether or not a value follows it.
    {{"--foo"}, true, "flag provided but not defined: -foo", "", 0, std::nullopt},
    {{"-foo=1"}, false, "flag provided but not defined: -foo", "", 0, std::nullopt},
    {{"-seed", "42"}, false, "flag provided but not defined: -seed", "", 0, std::nullopt},
    {{"-port", "65536"}, true, "invalid value \"65536\" for flag -port", "", 0, std::nullopt},
    {{"-port", "x1"}, true, "invalid value \"x1\" for flag -port", "", 0, std::nullopt},
    {{"-port="}, true, "invalid value \"\" for flag -port", "", 0, std::nullopt},
    {{"-seed", "-1"}, true, "invalid value \"-1\" for flag -seed", "", 0, std::nullopt},
    {{"-port"}, true, "flag needs an argument: -port", "", 0, std::nullopt},
    {{"-verbose", "1"}, true, "flag provided but not defined: -verbose", "", 0, std::nullopt},
    {{"-max-per-address", "0"}, true, "", "127.0.0.1", 7636, std::nullopt, 0},
    {{"--max-per-address=3"}, true, "", "127.0.0.1", 7636, std::nullopt, 3},
    {{"-max-per-address", "-1"}, true, "invalid value \"-1\" for flag -max-per-address", "", 0,
     std::nullopt},
    {{"-max-per-address", "4"}, false, "flag provided but not defined: -max-per-address", "", 0,
     std::nullopt},
};

TEST(Options, ParseAsTabled) {
  for (const auto& c : kOptions) {
    std::string line;
    for (auto a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    auto o = parse_options(c.args, c.with_seed);
    // Tests the first character, so "" means success. The pointer must not be null.
    if (*c.error) {
      ASSERT_FALSE(o.ok());
      EXPECT_EQ(o.error(), c.error);
      // A refused parse holds no options, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->seed, c.seed);
    EXPECT_EQ(o->max_per_address, c.max_per_address);
  }
}

TEST(Options, HelpAndVersionStopParsing) {
  for (std::string_view flag : {"-h", "--help", "-help"}) {
    // "-nonsense" would be refused if it were read, so an ok result shows that parsing ended at
    // the help flag.
    auto o = parse_options({flag, "-nonsense"}, true);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->help);
  }
  for (std::string_view flag : {"-version", "--version"}) {
    auto o = parse_options({"-port", "1", flag, "stray"}, false);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->version);
  }
  // Searching back from position 0 can match only at the start, so this checks the prefix and
  // leaves the version text open.
  EXPECT_EQ(version_line("vesk-bot").rfind("vesk-bot ", 0), 0u);
}

TEST(Options, IPv6AddressesAreBracketedForURLs) {
  EXPECT_EQ(url_host("::1"), "[::1]");
  EXPECT_EQ(url_host("[::1]"), "[::1]");
  EXPECT_EQ(url_host("localhost"), "localhost");
  EXPECT_EQ(url_host("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(url_host(""), "");
}

}  // namespace
}  // namespace vesk::server
