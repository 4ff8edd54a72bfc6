// Reads the terminal on a thread of its own and decodes what arrives, so that keys are seen
// even while the event loop is held up in a handler.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "event.hpp"
#include "input_decoder.hpp"

namespace tui {

class InputReader {
 public:
  // Runs on the reader's thread with the events decoded from each read, in the order typed
  // (the Escape timeout's events included); gone is true once the terminal has hung up (end
  // of file or an error), and nothing is read after that.
  using Deliver = std::function<void(std::vector<Event>& events, bool gone)>;

  explicit InputReader(std::chrono::milliseconds escape_timeout);
  ~InputReader();  // stops
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Starts reading fd, which must not block. False when the thread cannot be set up.
  bool start(int fd, Deliver deliver);
  // Ends the thread and waits for it. Idempotent.
  void stop();

 private:
  void run();
  bool read_all(std::vector<Event>& events);
  int poll_timeout() const;

  InputDecoder decoder_;
  int fd_ = -1;
  int stop_fd_ = -1;
  Deliver deliver_;
  std::thread thread_;
};

}  // namespace tui
