/*
 * Keeps one client running and takes it through update rounds, acting as its server. The message
 * callback answers polls and sets asked_, which round() waits for before it sends the next state.
 * A failed step goes through fail(), which records it and brings up a new client, while step_ and
 * the counts carry on.
 */
#include "client_feed.hpp"

#include <chrono>

#include "messages.hpp"

namespace soak {

namespace {

using namespace std::chrono_literals;

constexpr auto kGuard = 10s;  // how long a step may take before it counts as a stall

// Plain substring search: it relies on the client writing its JSON without spaces around the
// colons.
bool is_state_request(const std::string& text) {
  return text.find("\"command\":\"play\"") != std::string::npos && text.find("\"type\":\"s\"") != std::string::npos;
}

}  // namespace

std::string ClientFeed::start() { return bring_up(); }

std::string ClientFeed::bring_up() {
  run_ = std::make_unique<bench::ClientRun>(bench::ClientSetup{binary_});
  asked_ = false;
  // Installed before start(), so that no early message goes unanswered.
  run_->on_message = [this](const std::string& text) {
    if (text.find("\"command\":\"poll\"") != std::string::npos) run_->send_text(bench::empty_message());
    if (is_state_request(text)) asked_ = true;
  };
  if (std::string error = run_->start(); !error.empty()) return error;
  auto& c = *run_;
  if (!c.pump_until([&] { return c.connected() && c.screen().shows_line("Awaiting player info"); }, kGuard))
    return "the client did not come up";
  c.send_text(bench::found_message());
  if (!c.pump_until([&] { return c.screen().contains("Result: vesk_lib found"); }, kGuard))
    return "the client did not show the match";
  // The first state is sent unasked; only once one is held does "update" bring a request.
  c.send_text(bench::state_message(1000, 20, step_));
  if (!c.pump_until([&] { return c.screen().shows_line(bench::life_line(1000)); }, kGuard))
    return "the client did not show its first state";
  return {};
}

// why must be empty on entry: it is never cleared here, and the result is read from it.
bool ClientFeed::healthy(std::string& why) const {
  if (!run_->alive()) why = "the client exited";
  else if (!run_->socket_open()) why = "the client hung up";
  return why.empty();
}

void ClientFeed::round(int pause_ms) {
  auto& c = *run_;
  ++step_;
  // Runs from 1000 to 4999 and wraps: step 3999 gives 4999, step 4000 gives 1000. Neighbouring
  // rounds thus differ, and the line of the last state cannot pass for the new one.
  const std::int64_t life = 1000 + step_ % 4000;
  // Cleared before the update is sent, so that an older request does not count as the answer.
  asked_ = false;
  c.send_text(bench::update_message());
  std::string why;
  // The wait also ends when the client is lost, to spare the full 10 s; why then tells that case
  // from a real request.
  if (!c.pump_until([&] { return asked_ || !healthy(why); }, kGuard) || !why.empty())
    return fail(why.empty() ? "no state request after \"update\"" : why);
  c.send_text(bench::state_message(life, 20, step_));
  const std::string line = bench::life_line(life);
  if (!c.pump_until([&] { return c.screen().shows_line(line) || !healthy(why); }, kGuard) || !why.empty())
    return fail(why.empty() ? "state " + std::to_string(step_) + " never showed" : why);
  ++updates_;
  c.pump_for(std::chrono::milliseconds(pause_ms));
  if (!healthy(why)) fail(why);
}

void ClientFeed::fail(const std::string& what) {
  // If the restart fails too, one round adds two errors, and the next round that fails tries
  // again.
  errors_.push_back("update " + std::to_string(step_) + ": " + what);
  ++restarts_;
  if (std::string error = bring_up(); !error.empty()) errors_.push_back("restart: " + error);
}

std::vector<std::string> ClientFeed::first_errors() const {
  return {errors_.begin(), errors_.begin() + static_cast<long>(std::min<std::size_t>(errors_.size(), 5))};
}

}  // namespace soak
