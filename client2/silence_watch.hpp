// Watches whether anything at all comes from the server. A server may rightly send nothing
// for a long time (no answer is paired with a request), but every WebSocket server answers a
// ping: after ping_after of silence a ping goes out, and after notice_after the message pane
// says, counting up, how long nothing has come. The notice goes as soon as anything comes
// again; the session itself is not ended by silence.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client2/hub.hpp"
#include "net/connection.hpp"

struct SilenceTimings {
  std::chrono::steady_clock::duration ping_after = std::chrono::seconds(5);
  std::chrono::steady_clock::duration notice_after = std::chrono::seconds(10);
};

// "No answer from the server for 12 s"
std::string silence_notice(std::chrono::steady_clock::duration quiet);

// The task: runs until it finds the interpreter or the session ended (values.done or
// values.ended) when it next looks, within ping_after. Sends its notices on
// container.Notice. conn must outlive it.
boost::asio::awaitable<void> watch_silence(net::Connection& conn, UIContainer& container,
                                           SessionValues& values, SilenceTimings timings);
