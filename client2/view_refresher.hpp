// The view refresher: the only task that writes the status pane, the board, the hand and the
// message pane, from what arrives on the hub.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client2/hub.hpp"
#include "tui/app.hpp"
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

// Waits for the first of a message on Output or a request on Updated, with no priority
// between them, and applies it; after a state refresh, redraw is called.
void refresh_once(UIContainer& container, tui::TextView& playerside, tui::Table& board,
                  tui::Table& hand, const std::function<void()>& redraw,
                  tui::TextView& commandoutput);

// refresh_once for ever, with the application's redraw.
[[noreturn]] void uiUpdater(UIContainer& container, tui::TextView& playerside, tui::Table& board,
                            tui::Table& hand, tui::App& app, tui::TextView& commandoutput);
