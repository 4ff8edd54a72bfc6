/*
 * Pins UUID reading, printing and creation, and the quote and formatv helpers. Reading is tested
 * in widening steps: the accepted forms, the exact error texts, wrong characters in every digit
 * place, and at last every byte value against a simple reader written in the test. str() gives one
 * lower-case hyphenated form, so differing inputs can be compared with a single text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "vesk_lib/util.hpp"

namespace vesk {
namespace {

constexpr std::string_view kText = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, ReadsEveryTextForm) {
  // The length picks the form: 36 plain, 38 wrapped, 45 with a urn prefix, 32 without hyphens. The
  // two wrapping characters are not looked at, so x and y do as well as braces, and the urn prefix
  // matches in either case.
  const char* forms[] = {
      "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
      "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
      "x6ba7b810-9dad-11d1-80b4-00c04fd430c8y",
      "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "URN:Uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
      "6ba7b8109dad11d180b400c04fd430c8",
      "6BA7B8109DAD11D180B400C04FD430C8",
  };
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    auto id = parse_uuid(form);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->str(), kText);
  }
}

TEST(Uuid, RejectsOtherTextWithItsError) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong length is reported with its count, while a wrong character at an accepted length is a
  // format error. "{...c}}" is 38 long, so it passes as wrapped and fails on the inner brace
  // standing where a digit belongs. The odd urn case has nine bytes before the id, giving 45, and
  // its prefix comes back quoted with escapes.
  const Case cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "invalid UUID length: 37"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c8-urn", "invalid UUID length: 40"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b81-09dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"{6ba7b810-9dad-11d1-80b4-00c04fd430c}}", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {"6ba7b810-9dad11d180b400c04fd430c8", "invalid UUID length: 33"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
      {"\"\\\n\x01\xff abc6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       R"(invalid urn prefix: "\"\\\n\x01\xff abc")"},
      {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430cX", "invalid UUID format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = parse_uuid(c.text);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), c.error);
  }
}

// Characters next to the hex digits in the code table, and ones that become digits or
// letters when a bit is dropped or set, in every group of both forms.
TEST(Uuid, RejectsEveryNonHexCharacterAnywhere) {
  const std::string hyphenated(kText);
  const std::string plain = "6ba7b8109dad11d180b400c04fd430c8";
  // For example, 0x10 becomes '0' when bit 0x20 is set, and 0xb0 becomes '0' when the top bit is
  // dropped, so a reader that masks bits carelessly would take them.
  const char bad[] = {'/', ':', '@', 'G', '`', 'g', ' ', '\x10', '\x19', '\x01', '\x06',
                      'h', '\x7f', '\x80', '\xb0', '\xc1', '\xe6', '\xff', '\0'};
  for (char c : bad) {
    for (std::size_t at = 0; at < hyphenated.size(); ++at) {
      // Hyphen places hold no digit, so this test leaves them as they are.
      if (hyphenated[at] == '-') continue;
      std::string text = hyphenated;
      text[at] = c;
      auto id = parse_uuid(text);
      // The cast through unsigned char prints 0x80 and above as 128 to 255 instead of as negative
      // numbers.
      ASSERT_FALSE(id) << "character " << int(static_cast<unsigned char>(c)) << " at " << at;
      EXPECT_EQ(id.error(), "invalid UUID format");
    }
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = c;
      ASSERT_FALSE(parse_uuid(text)) << "character " << int(static_cast<unsigned char>(c)) << " at " << at;
    }
  }
}

TEST(Uuid, ReadsEveryHexDigitInEveryPlace) {
  const std::string digits = "0123456789abcdefABCDEF";
  for (std::size_t shift = 0; shift < digits.size(); ++shift) {
    std::string plain;
    // There are 22 digits and the shift takes all 22 values, so each of the 32 places meets each
    // digit once. At shift 21, place 0 holds 'F' and place 1 wraps round to '0'.
    for (std::size_t i = 0; i < 32; ++i) plain += digits[(i + shift) % digits.size()];
    auto id = parse_uuid(plain);
    ASSERT_TRUE(id) << plain;
    std::string lower = plain;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(id->str(), lower.substr(0, 8) + "-" + lower.substr(8, 4) + "-" + lower.substr(12, 4) +
                             "-" + lower.substr(16, 4) + "-" + lower.substr(20));
    // Reading the printed form back must give the same bytes, which ties str() and parse_uuid
    // together.
    auto again = parse_uuid(id->str());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *id);
  }
}

// Every byte value in every place of both forms, against a reading one character at a time:
// the fast 36-character path and the full reader take exactly the texts it takes, and read
// them to the same bytes.
TEST(Uuid, EveryByteInEveryPlaceReadsAsOneCharacterAtATime) {
  auto digit = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Expects 36 characters with hyphens or 32 without; a longer text of digits would run past the
  // 16 bytes.
  auto reference = [&](std::string_view text, bool hyphens) -> std::optional<Uuid> {
    Uuid id;
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
        if (text[i] != '-') return std::nullopt;
        // Skips ++n, so n counts digits and not characters.
        continue;
      }
      const int d = digit(static_cast<unsigned char>(text[i]));
      if (d < 0) return std::nullopt;
      // Two digits make a byte, the high half first: "6b" stores 0x60 at n = 0, then ors in 11 to
      // give 0x6b at n = 1. The or relies on the id starting as all zeros.
      id.bytes[n / 2] = static_cast<std::uint8_t>(id.bytes[n / 2] | (n % 2 ? d : d << 4));
      ++n;
    }
    return id;
  };
  const std::string forms[] = {std::string(kText), "6Ba7b8109dAd11d180b400C04fd430c8",
                               "fedcba98-7654-3210-FEDC-BA9876543210"};
  for (const std::string& form : forms) {
    const bool hyphens = form.size() == 36;
    for (std::size_t at = 0; at < form.size(); ++at) {
      // The three forms have 36 + 32 + 36 = 104 places, so 256 values make 26624 texts. One of the
      // values is the original byte, and a digit's other case also reads well, so accepted texts
      // are covered too.
      for (int byte = 0; byte < 256; ++byte) {
        std::string text = form;
        text[at] = static_cast<char>(byte);
        SCOPED_TRACE(testing::Message() << "byte " << byte << " at " << at << " of " << form);
        const std::optional<Uuid> want = reference(text, hyphens);
        const auto full = parse_uuid(text);
        ASSERT_EQ(full.ok(), want.has_value());
        if (want) {
          EXPECT_EQ(*full, *want);
        }
        // parse_uuid36 is tried on hyphenated texts alone.
        if (!hyphens) continue;
        Uuid fast{};
        ASSERT_EQ(parse_uuid36(text, fast), want.has_value());
        // After a failed read the output must still be all zeros, so a half-read id left behind by
        // parse_uuid36 fails here.
        EXPECT_EQ(fast, want ? *want : Uuid{});
      }
    }
  }
}

TEST(Uuid, TextFormIsLowerCaseAndNilIsAllZeros) {
  // A default Uuid is the nil one; the reference reader above depends on this.
  Uuid nil;
  EXPECT_TRUE(nil.is_nil());
  EXPECT_EQ(nil.str(), "00000000-0000-0000-0000-000000000000");
  auto id = parse_uuid("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_TRUE(id);
  EXPECT_FALSE(id->is_nil());
  EXPECT_EQ(id->str(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(formatv("<%v>", *id), "<00112233-4455-6677-8899-aabbccddeeff>");
}

TEST(Uuid, NewOnesAreRandomVersionFour) {
  auto a = new_uuid();
  auto b = new_uuid();
  // Creating an id can fail, so each result is tested before it is dereferenced.
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  for (const Uuid& id : {*a, *b}) {
    // The upper four bits of byte 6 hold the version, 4, and the top two bits of byte 8 are binary
    // 10, the variant. The rest is random, which is why the test can ask only for these bits and
    // for two ids that differ.
    EXPECT_EQ(id.bytes[6] >> 4, 4);
    EXPECT_EQ(id.bytes[8] >> 6, 2);
    auto back = parse_uuid(id.str());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
  }
}

TEST(Quote, EscapesLikeTheQuoteVerb) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"urn:uuid:", R"("urn:uuid:")"},
      {"\"\\", R"("\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xc2\x80\xc2\xa0", R"("\u0080\u00a0")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf", R"("\u200b\u2028\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xe2\x82", R"("\xff\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote(c.text), c.quoted);
  }
}

TEST(Formatv, FillsPlaceholdersWithDefaultForms) {
  List<std::int64_t> absent;
  List<std::int64_t> three = std::vector<std::int64_t>{1, -2, 3};
  Ref<std::int64_t> none;
  EXPECT_EQ(formatv("%v|%v|%v|%v", std::int64_t{-7}, true, false, std::string("x")), "-7|true|false|x");
  // An absent list prints as "[]", but an absent single value prints as "<nil>". List items are
  // separated by blanks, without commas.
  EXPECT_EQ(formatv("%v %v %v", absent, three, none), "[] [1 -2 3] <nil>");
}

}  // namespace
}  // namespace vesk
