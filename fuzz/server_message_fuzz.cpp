// The trial server's handling of client messages: a sequence of messages (and dropped
// connections) from a few players goes through the record reader and the lobby. Whatever
// comes in, every answer goes to a player that spoke, reads back as a result record, and no
// match is left without a player.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "server/lobby.hpp"
#include "vesk_lib/session.hpp"

namespace {

void check_outbox(const vesk::server::Outbox& out, const std::set<vesk::Uuid>& speakers) {
  for (const auto& o : out) {
    FUZZ_CHECK(speakers.count(o.to) == 1);
    const auto back = vesk::read_session_command_result(vesk::to_json(o.message));
    FUZZ_CHECK(back.ok());
    FUZZ_CHECK(back->Result == o.message.Result);
  }
}

}  // namespace

// One message a line. A line "-N" (N a digit) drops the connection of the N-th player that
// spoke, as the server does when a socket closes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Seed 42 makes the first match 956eeb2f-...: the whole_game seed plays in it.
  vesk::server::Lobby lobby(42);
  std::set<vesk::Uuid> speakers;
  std::vector<vesk::Uuid> order;

  for (int lines = 0; !rest.empty() && lines < 200; ++lines) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);

    if (line.size() == 2 && line[0] == '-' && line[1] >= '0' && line[1] <= '9') {
      const std::size_t k = static_cast<std::size_t>(line[1] - '0');
      if (k < order.size()) check_outbox(lobby.disconnect(order[k]), speakers);
      continue;
    }
    const auto command = vesk::read_session_command(line);
    if (!command || command->ID.is_nil()) continue;  // the socket front answers these itself
    if (speakers.insert(command->ID).second) order.push_back(command->ID);
    check_outbox(lobby.handle(*command), speakers);
    FUZZ_CHECK(lobby.match_count() <= speakers.size());
    if (const auto* m = lobby.match_of(command->ID)) {
      FUZZ_CHECK(!m->members.empty() && m->members.size() <= 2);
      FUZZ_CHECK(lobby.find_match(m->id) == m);
    }
  }
  return 0;
}
