// The view refresher: the only task that writes the status pane, the board, the hand and the
// message pane, from what arrives on the hub.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client2/hub.hpp"
#include "tui/table.hpp"
#include "tui/text_view.hpp"
#include "vesk_lib/game_view.hpp"

// The status pane's text for a snapshot; "Awaiting player info" without a view or player.
std::string status_text(const vesk::GameView* view);

// Replaces the message pane's text with "Result: " and the message.
void show_output(tui::TextView& commandoutput, const std::string& o);

// Rebuilds the status pane, the eight board cells and the hand from one snapshot (which may
// be absent). Asks for no redraw itself.
void show_state(const vesk::GameView* view, tui::TextView& playerside, tui::Table& board,
                tui::Table& hand);

// The task: for ever takes a message (shown in the message pane), a redraw request (the
// status pane, the board and the hand rebuilt from one snapshot of State, then redraw) or a
// notice (shown over the message pane until an empty notice or the next message takes it
// away; the pane then shows again what it showed before).
boost::asio::awaitable<void> uiUpdater(UIContainer& container, tui::TextView& playerside,
                                       tui::Table& board, tui::Table& hand,
                                       std::function<void()> redraw,
                                       tui::TextView& commandoutput);
