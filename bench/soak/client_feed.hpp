// One real client2 on a pseudo-terminal fed a stream of game states by a scripted server: it
// is told of a match, then each round the server says "update", the client asks for the
// state and the new state must reach the screen. A client that dies, hangs up or stops
// showing states counts as an error and is replaced by a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_run.hpp"

namespace soak {

class ClientFeed {
 public:
  explicit ClientFeed(std::string binary) : binary_(std::move(binary)) {}

  // Starts the client and brings it to its first state. Empty on success.
  std::string start();
  // One update round, then a pause of pause_ms during which the client is still served.
  void round(int pause_ms);

  long rss_kib() const { return run_ ? run_->rss_kib() : -1; }
  long updates() const { return updates_; }
  long restarts() const { return restarts_; }
  long errors() const { return static_cast<long>(errors_.size()); }
  // The first few errors, as text.
  std::vector<std::string> first_errors() const;

 private:
  std::string bring_up();
  void fail(const std::string& what);
  bool healthy(std::string& why) const;

  std::string binary_;
  std::unique_ptr<bench::ClientRun> run_;
  bool asked_ = false;  // the client has asked for the state since the last "update"
  std::int64_t step_ = 0;
  long updates_ = 0, restarts_ = 0;
  std::vector<std::string> errors_;
};

}  // namespace soak
