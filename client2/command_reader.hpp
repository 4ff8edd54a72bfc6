// The command reader: each typed line becomes at most one command for the game server
// (client2/command_parse.hpp). Lines that do not fit are dropped without a word.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "client2/command_parse.hpp"
#include "client2/hub.hpp"
#include "vesk_lib/session.hpp"

// Handles one line taken from Input: sends its command on resp, waiting until the session
// driver takes it. Once the driver has ended (values.ended), whatever was typed is dropped
// and the session's end with its reason is shown instead (session_ended_text), so the
// typing task is never held for ever.
boost::asio::awaitable<void> handle_line(const std::string& input, const vesk::Uuid& uid,
                                         rendezvous::Chan<vesk::SessionCommand>& resp,
                                         UIContainer& container, SessionValues& values);

// The task: takes lines from Input for ever. resp is the driver's command queue.
boost::asio::awaitable<void> GetCommand(vesk::Uuid uid,
                                        rendezvous::Chan<vesk::SessionCommand>& resp,
                                        UIContainer& container, SessionValues& values);

// Once the session has ended and its command reader with it: every line typed from then on is
// answered with the session's end (session_ended_text), for as long as the screen is up.
boost::asio::awaitable<void> answer_after_end(UIContainer& container, SessionValues& values);
