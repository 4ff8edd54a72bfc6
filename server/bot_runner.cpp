/*
 * Drives a Bot over a WebSocket in one loop: each message read is parsed and given to the bot, and
 * the commands it returns are written before the next read. Reads carry a deadline, so polls and
 * the silence check need no timer of their own. However the loop ends, the connection is then
 * closed and the status comes from what the bot recorded.
 */
#include "server/bot_runner.hpp"

#include <algorithm>

#include "net/ws_client.hpp"
#include "server/options.hpp"

namespace vesk::server {
namespace {

using Clock = std::chrono::steady_clock;

bool send_all(net::WsClient& conn, const std::vector<SessionCommand>& commands, const Bot::Log& log) {
  for (const auto& c : commands) {
    if (auto err = conn.write_text(to_json(c))) {
      log("write failed: " + err.text);
      return false;
    }
  }
  return true;
}

// Until the server says "left", the connection ends, or the server falls silent: every poll
// is answered, so a server that answers nothing for silence_limit is not coming back.
void play(net::WsClient& conn, Bot& bot, const BotTimes& times, const Bot::Log& log) {
  if (!send_all(conn, bot.start(), log)) return;
  std::string message;
  Clock::time_point heard = Clock::now();
  Clock::time_point next_poll = heard + times.poll_every;
  while (!bot.done()) {
    bool timed_out = false;
    // With the default times, the read wakes 2 s after the last poll or 30 s after the last
    // message, whichever is sooner.
    auto deadline = std::min(next_poll, heard + times.silence_limit);
    if (auto err = conn.read_until(message, deadline, timed_out)) {
      if (bot.outcome().empty()) log("read failed: " + err.text);
      return;
    }
    Clock::time_point now = Clock::now();
    if (timed_out) {
      if (now >= heard + times.silence_limit) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(times.silence_limit);
        bot.give_up("no message from the server for " + std::to_string(seconds.count()) + " s");
        return;
      }
      if (now >= next_poll) {
        next_poll = now + times.poll_every;
        if (!send_all(conn, bot.poll(), log)) return;
      }
      continue;
    }
    // Set before parsing, so even an unreadable message counts as a sign of life.
    heard = now;
    auto result = read_session_command_result(message);
    if (!result) {
      log("unreadable message: " + result.error());
      continue;
    }
    if (!send_all(conn, bot.on_message(*result), log)) return;
  }
}

}  // namespace

BotRun run_bot(const std::string& host, std::int64_t port, const Uuid& id, const Bot::Log& log,
               const BotTimes& times, Mind mind) {
  net::Error err;
  auto conn = net::WsClient::dial(url_host(host), port, net::DialConfig{}, err);
  if (!conn) {
    log("cannot connect: " + err.text);
    return {};
  }
  log("playing at level " + std::string(level_name(mind.level())));
  Bot bot(id, log, std::move(mind));
  play(*conn, bot, times, log);
  conn->close();
  BotRun run;
  run.outcome = bot.outcome();
  // A connection lost after the outcome came still gives 0; a failure the bot recorded gives 1
  // even with an outcome.
  run.status = !bot.outcome().empty() && bot.failure().empty() ? 0 : 1;
  return run;
}

}  // namespace vesk::server
