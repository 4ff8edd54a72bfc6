// vesk-bot: plays one game against whoever joins the match it finds, then leaves. One line per
// move on standard error, the last being the text that ended the game. Exit 0 once the game
// has ended, 1 when the connection fails or the game cannot go on, 2 for a bad option.
#include <iostream>

#include "net/ws_client.hpp"
#include "server/bot.hpp"
#include "server/options.hpp"

namespace {

bool send_all(net::WsClient& conn, const std::vector<vesk::SessionCommand>& commands) {
  for (const auto& c : commands) {
    if (auto err = conn.write_text(vesk::to_json(c))) {
      std::cerr << "write failed: " << err.text << "\n";
      return false;
    }
  }
  return true;
}

// Runs the bot until the server says "left" or the connection ends.
void play(net::WsClient& conn, vesk::server::Bot& bot) {
  if (!send_all(conn, bot.start())) return;
  std::string message;
  while (!bot.done()) {
    if (auto err = conn.read(message)) {
      if (bot.outcome().empty()) std::cerr << "read failed: " << err.text << "\n";
      return;
    }
    auto result = vesk::read_session_command_result(message);
    if (!result) {
      std::cerr << "unreadable message: " << result.error() << "\n";
      continue;
    }
    if (!send_all(conn, bot.on_message(*result))) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = vesk::server::parse_options(args, false);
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
  net::Error err;
  auto conn = net::WsClient::dial(options->host, options->port, net::DialConfig{}, err);
  if (!conn) {
    std::cerr << "cannot connect: " << err.text << "\n";
    return 1;
  }
  vesk::server::Bot bot(*id, [](const std::string& line) { std::cerr << line << "\n"; });
  play(*conn, bot);
  conn->close();
  return !bot.outcome().empty() && bot.failure().empty() ? 0 : 1;
}
