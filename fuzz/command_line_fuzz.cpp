// The command reader's handling of one typed line: a line either becomes one of the five
// commands or is dropped, the text it carries is a tail of the line, and the command always
// goes out as JSON that reads back as the same command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client2/command_parse.hpp"
#include "fuzz/fuzz_check.hpp"
#include "vesk_lib/session.hpp"

namespace {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b >> 6) != 2) return false;
      cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  const std::string rest = trimFirstRune(line);
  FUZZ_CHECK(line.empty() ? rest.empty() : rest.size() < line.size());
  FUZZ_CHECK(line.substr(line.size() - rest.size()) == rest);
  const std::string_view trimmed = trim_space(rest);
  FUZZ_CHECK(std::string_view(rest).find(trimmed) != std::string_view::npos);

  vesk::Uuid uid, match;
  uid.bytes[0] = 0x11;
  match.bytes[15] = 0x22;
  const auto cmd = parse_command(line, uid, match, 2);
  if (!cmd) return 0;
  FUZZ_CHECK(cmd->ID == uid);
  if (cmd->Command == "query") {
    FUZZ_CHECK(cmd->MatchID.is_nil() && !cmd->GameCommand);
  } else if (cmd->Command == "join" || cmd->Command == "leave") {
    FUZZ_CHECK(cmd->MatchID == match && !cmd->GameCommand);
  } else {
    FUZZ_CHECK(cmd->Command == "play" && cmd->MatchID == match && cmd->GameCommand);
    FUZZ_CHECK(cmd->GameCommand->Type == "s" || cmd->GameCommand->Type == "a");
    FUZZ_CHECK(cmd->GameCommand->PlayerID == 2);
    FUZZ_CHECK(cmd->GameCommand->Cmd == trimmed);
  }

  const auto back = vesk::read_session_command(vesk::to_json(*cmd));
  FUZZ_CHECK(back.ok());
  FUZZ_CHECK(back->ID == uid && back->Command == cmd->Command && back->MatchID == cmd->MatchID);
  FUZZ_CHECK(!back->GameCommand == !cmd->GameCommand);
  // Bytes that are not UTF-8 go out as U+FFFD, so only valid text survives unchanged.
  if (cmd->GameCommand && valid_utf8(cmd->GameCommand->Cmd))
    FUZZ_CHECK(back->GameCommand->Cmd == cmd->GameCommand->Cmd);
  return 0;
}
