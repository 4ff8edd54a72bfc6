/*
 * Runs parse_options on whole argument vectors and checks which alternative of the returned
 * variant comes back: Options with a host and port, or Exit with a status and a text. Two tables
 * drive this, one of command lines that must parse and one of those that must end the program. The
 * parameterized tests put "./client2" in front of each row's arguments, because the first element
 * is taken as the program name. That name reappears in the usage text, so it has to agree with
 * kUsage. A last test passes another program name to show that the heading follows it.
 */
#include "client2/options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// Compared byte for byte, including the four blanks and the tab before each description. The
// defaults quoted here are the same ones OptionCase falls back on, so a changed default has to be
// edited in both places.
const std::string kUsage =
    "Usage of ./client2:\n"
    "  -host string\n"
    "    \tserver hostname to connect to (default \"localhost\")\n"
    "  -port int\n"
    "    \tport to connect to (default 7636)\n";

// One accepted command line and what it must yield. A row that leaves out host or port expects the
// default; since the fields are filled by position, a row that only sets the port must still spell
// out "localhost".
struct OptionCase {
  std::vector<std::string> args;  // after the program name
  std::string host = "localhost";
  std::int64_t port = 7636;
};

// Ties the row type to the suite; TEST_P and the instantiation find each other through this name.
class OptionsAccepted : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionsAccepted, GiveHostAndPort) {
  std::vector<std::string> args{"./client2"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = parse_options(args);
  // The streamed get runs only when the check fails, so it cannot throw on a good result. The
  // assertion also returns before the gets below could throw on an Exit.
  ASSERT_TRUE(std::holds_alternative<Options>(r)) << std::get<Exit>(r).text;
  EXPECT_EQ(std::get<Options>(r).host, GetParam().host);
  EXPECT_EQ(std::get<Options>(r).port, GetParam().port);
}

// Numbers follow their prefix: 07636 is octal, 7*512 + 6*64 + 3*8 + 6 = 3998, and 0x1F is 31.
// Parsing bounds the port only by the 64-bit range, so -1 and 99999 are accepted. An option's
// value is the next argument whatever it looks like, hence the host "-port", and when an option is
// repeated the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsAccepted,
    testing::Values(
        OptionCase{{}},
        OptionCase{{"-host", "example.org"}, "example.org"},
        OptionCase{{"-host=example.org"}, "example.org"},
        OptionCase{{"--host", "a"}, "a"},
        OptionCase{{"--host=a=b"}, "a=b"},
        OptionCase{{"-host="}, ""},
        OptionCase{{"-host", ""}, ""},
        OptionCase{{"-host", "-port"}, "-port"},
        // A bare IPv6 address is taken as if bracketed; anything else with a colon is left
        // for the dial to refuse.
        OptionCase{{"-host", "::1"}, "[::1]"},
        OptionCase{{"-host=fe80::1%lo"}, "[fe80::1%lo]"},
        OptionCase{{"-host", "2001:db8::7"}, "[2001:db8::7]"},
        OptionCase{{"-host", "[::1]"}, "[::1]"},
        OptionCase{{"-host", "::1:80:x"}, "::1:80:x"},
        OptionCase{{"-host", "::g"}, "::g"},
        OptionCase{{"-host", "a:80"}, "a:80"},
        OptionCase{{"-port", "80"}, "localhost", 80},
        OptionCase{{"-port=80"}, "localhost", 80},
        OptionCase{{"--port=80"}, "localhost", 80},
        OptionCase{{"-port", "1", "-port", "2", "-host", "x", "-host", "y"}, "y", 2},
        OptionCase{{"-port", "07636"}, "localhost", 3998},
        OptionCase{{"-port", "0x1F"}, "localhost", 31},
        OptionCase{{"-port", "0X1f"}, "localhost", 31},
        OptionCase{{"-port", "0o17"}, "localhost", 15},
        OptionCase{{"-port", "0b101"}, "localhost", 5},
        OptionCase{{"-port", "0"}, "localhost", 0},
        OptionCase{{"-port", "-1"}, "localhost", -1},
        OptionCase{{"-port", "+80"}, "localhost", 80},
        OptionCase{{"-port", "1_000"}, "localhost", 1000},
        OptionCase{{"-port", "0x_1f"}, "localhost", 31},
        OptionCase{{"-port", "0_7"}, "localhost", 7},
        OptionCase{{"-port", "99999"}, "localhost", 99999},
        OptionCase{{"-port", "9223372036854775807"}, "localhost", INT64_MAX},
        OptionCase{{"-port", "-9223372036854775808"}, "localhost", INT64_MIN},
        // What ends the options: the rest is ignored, bad or not.
        OptionCase{{"-", "-port", "1"}},
        OptionCase{{"--", "-port", "1"}},
        OptionCase{{"-port", "1", "--", "-x"}, "localhost", 1},
        OptionCase{{"x", "-port", "1"}},
        OptionCase{{"-port", "5", "extra", "-bogus"}, "localhost", 5}));

// One command line that must end the program. In the table, requests for help have status 0 and
// errors have status 2.
struct FailureCase {
  std::vector<std::string> args;
  int status;
  std::string first_line;  // empty: the usage text alone
};

class OptionsRejected : public testing::TestWithParam<FailureCase> {};

TEST_P(OptionsRejected, EndWithStatusAndText) {
  std::vector<std::string> args{"./client2"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const auto r = parse_options(args);
  // Must be fatal: the get below would throw if the arguments had parsed after all.
  ASSERT_TRUE(std::holds_alternative<Exit>(r));
  const Exit& e = std::get<Exit>(r);
  EXPECT_EQ(e.status, GetParam().status);
  // The row -x, for example, expects "flag provided but not defined: -x", a newline, then the
  // whole of kUsage.
  const std::string expected =
      GetParam().first_line.empty() ? kUsage : GetParam().first_line + "\n" + kUsage;
  EXPECT_EQ(e.text, expected);
}

// Arguments are judged from left to right and the first one that ends parsing decides: "-h -bogus"
// gives help with status 0, "-bogus -h" an error with status 2. "-port -host" is a bad number, not
// a missing argument, because -host is consumed as the value. 08 fails since the leading 0 makes
// it octal, while 9223372036854775808 is well formed but one past the largest 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsRejected,
    testing::Values(
        FailureCase{{"-h"}, 0, ""},
        FailureCase{{"-help"}, 0, ""},
        FailureCase{{"--help"}, 0, ""},
        FailureCase{{"--h"}, 0, ""},
        FailureCase{{"-h=x"}, 0, ""},
        FailureCase{{"-port", "1", "-h", "-bogus"}, 0, ""},
        FailureCase{{"-x"}, 2, "flag provided but not defined: -x"},
        FailureCase{{"-x=1"}, 2, "flag provided but not defined: -x"},
        FailureCase{{"-Host", "a"}, 2, "flag provided but not defined: -Host"},
        FailureCase{{"-bogus", "-h"}, 2, "flag provided but not defined: -bogus"},
        FailureCase{{"---x"}, 2, "bad flag syntax: ---x"},
        FailureCase{{"-=x"}, 2, "bad flag syntax: -=x"},
        FailureCase{{"--=x"}, 2, "bad flag syntax: --=x"},
        FailureCase{{"-port"}, 2, "flag needs an argument: -port"},
        FailureCase{{"-host"}, 2, "flag needs an argument: -host"},
        FailureCase{{"-port="}, 2, "invalid value \"\" for flag -port: parse error"},
        FailureCase{{"-port", "abc"}, 2, "invalid value \"abc\" for flag -port: parse error"},
        FailureCase{{"-port", "-host"}, 2, "invalid value \"-host\" for flag -port: parse error"},
        FailureCase{{"-port", "+"}, 2, "invalid value \"+\" for flag -port: parse error"},
        FailureCase{{"-port", "0x"}, 2, "invalid value \"0x\" for flag -port: parse error"},
        FailureCase{{"-port", "08"}, 2, "invalid value \"08\" for flag -port: parse error"},
        FailureCase{{"-port", "0b2"}, 2, "invalid value \"0b2\" for flag -port: parse error"},
        FailureCase{{"-port", "_1"}, 2, "invalid value \"_1\" for flag -port: parse error"},
        FailureCase{{"-port", "1_"}, 2, "invalid value \"1_\" for flag -port: parse error"},
        FailureCase{{"-port", "1__0"}, 2, "invalid value \"1__0\" for flag -port: parse error"},
        FailureCase{{"-port", " 1"}, 2, "invalid value \" 1\" for flag -port: parse error"},
        FailureCase{{"-port", "1\t"}, 2, "invalid value \"1\\t\" for flag -port: parse error"},
        FailureCase{{"-port", "99999999999999999999"}, 2,
                    "invalid value \"99999999999999999999\" for flag -port: value out of range"},
        FailureCase{{"-port", "9223372036854775808"}, 2,
                    "invalid value \"9223372036854775808\" for flag -port: value out of range"},
        FailureCase{{"-port", "-9223372036854775809"}, 2,
                    "invalid value \"-9223372036854775809\" for flag -port: value out of range"},
        // An overflow is reported before a bad digit that follows it.
        FailureCase{{"-port", "99999999999999999999z"}, 2,
                    "invalid value \"99999999999999999999z\" for flag -port: value out of range"},
        FailureCase{{"-port", "1", "-port", "x"}, 2,
                    "invalid value \"x\" for flag -port: parse error"}));

TEST(Options, UsageNamesTheProgramAsInvoked) {
  const auto r = parse_options({"/usr/local/bin/c2", "-h"});
  ASSERT_TRUE(std::holds_alternative<Exit>(r));
  // The 30 characters are 9 for "Usage of ", 17 for the path, the colon, the newline and the two
  // blanks that indent the first option; another path needs another length.
  EXPECT_EQ(std::get<Exit>(r).text.substr(0, 30), "Usage of /usr/local/bin/c2:\n  ");
}

}  // namespace
