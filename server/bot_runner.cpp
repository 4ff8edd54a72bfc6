/*
 * Runs one Bot over a WebSocket on the calling thread: the commands from start() go out first,
 * then each readable message is passed to on_message() and its commands are written before the
 * next read. An unreadable message is logged and skipped, while a failed read or write ends the
 * loop.
 */
#include "server/bot_runner.hpp"

#include "net/ws_client.hpp"

namespace vesk::server {
namespace {

bool send_all(net::WsClient& conn, const std::vector<SessionCommand>& commands, const Bot::Log& log) {
  for (const auto& c : commands) {
    if (auto err = conn.write_text(to_json(c))) {
      log("write failed: " + err.text);
      return false;
    }
  }
  return true;
}

// Until the server says "left" or the connection ends.
void play(net::WsClient& conn, Bot& bot, const Bot::Log& log) {
  if (!send_all(conn, bot.start(), log)) return;
  std::string message;
  while (!bot.done()) {
    if (auto err = conn.read(message)) {
      // Once an outcome is known a dropped connection is no error: run_bot() still reports status
      // 0.
      if (bot.outcome().empty()) log("read failed: " + err.text);
      return;
    }
    auto result = read_session_command_result(message);
    if (!result) {
      log("unreadable message: " + result.error());
      continue;
    }
    if (!send_all(conn, bot.on_message(*result), log)) return;
  }
}

}  // namespace

BotRun run_bot(const std::string& host, std::int64_t port, const Uuid& id, const Bot::Log& log) {
  net::Error err;
  auto conn = net::WsClient::dial(host, port, net::DialConfig{}, err);
  if (!conn) {
    log("cannot connect: " + err.text);
    return {};
  }
  Bot bot(id, log);
  play(*conn, bot, log);
  conn->close();
  BotRun run;
  run.outcome = bot.outcome();
  run.status = !bot.outcome().empty() && bot.failure().empty() ? 0 : 1;
  return run;
}

}  // namespace vesk::server
