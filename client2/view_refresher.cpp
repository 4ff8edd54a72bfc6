#include "client2/view_refresher.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vesk_lib/card.hpp"
#include "vesk_lib/util.hpp"

namespace {

constexpr const char* kStatusFormat =
    "Your Life: %v\nEnemy Life: %v\nEnemy Hand size: %v\nEnemy Deck Size: %v\n\n"
    "CT:%v CD: %v, HD %v, Status: %v\n";
constexpr const char* kAwaitingPlayer = "Awaiting player info";
constexpr const char* kNoCard = "_";
// A hand position holding no card has no card form; it still takes its place in the row.
constexpr const char* kNoHandCard = " ";
// No pane is wider than the widest terminal, whose size is a 16-bit count of columns. The
// hand is cut there: a message under the size cap can hold some 350,000 cards, and a cell
// for each would cost more than the whole decoded state.
constexpr std::size_t kWidestPane = 65535;

const char* turn_name(std::int64_t turn) {
  if (turn == 1) return "Sentinal";
  if (turn == 2) return "Scourge";
  return "Noone";
}

tui::TableCell new_cell(std::string text) {
  return {std::move(text), tui::Color::rgb(255, 255, 255), tui::Align::Center};
}

void fill_board(const vesk::GameView* view, tui::Table& board) {
  const vesk::Board* b = view && view->Board ? &*view->Board : nullptr;
  for (int col = 0; col < 4; ++col) {
    const auto i = static_cast<std::size_t>(col);
    auto form = [&](const vesk::Ref<vesk::Card>& slot) {
      return slot ? vesk::card_form(*slot) : std::string(kNoCard);
    };
    board.set_cell(0, col, new_cell(b ? form(b->Sentinal[i]) : kNoCard));
    board.set_cell(1, col, new_cell(b ? form(b->Scourge[i]) : kNoCard));
  }
}

void fill_hand(const vesk::GameView* view, tui::Table& hand) {
  std::vector<tui::TableCell> row;
  if (view && view->Player && view->Player->Hand) {
    const auto& cards = *view->Player->Hand;
    // Room for a usual hand at once; a long one grows as it must.
    row.reserve(std::min<std::size_t>(cards.size(), 64));
    // Where the next column starts, from the pane's left edge; a column that starts beyond
    // the widest possible pane is never drawn, so it gets no cell.
    std::size_t start = 1;
    for (std::size_t col = 0; col < cards.size() && start < kWidestPane; ++col) {
      const auto& card = cards[col];
      std::string text = card ? vesk::card_form(*card) : kNoHandCard;
      start += text.size() + 1;  // card forms are ASCII, one column a byte; then the border
      row.push_back(new_cell(std::move(text)));
    }
  }
  // Cleared and filled in one step: a hand that did not change costs no frame.
  std::vector<std::vector<tui::TableCell>> rows;
  if (!row.empty()) rows.push_back(std::move(row));
  hand.assign(std::move(rows));
}

}  // namespace

std::string status_text(const vesk::GameView* view) {
  if (!view || !view->Player) return kAwaitingPlayer;
  return vesk::formatv(kStatusFormat, view->Player->Life, view->EnemyLife, view->EnemyHandSize,
                       view->EnemyDeckSize, turn_name(view->CurrentTurn), view->CanDraw,
                       view->HasDrawn, view->Status);
}

void show_output(tui::TextView& commandoutput, const std::string& o) {
  commandoutput.clear();
  commandoutput.write(vesk::formatv("Result: %v", o));
}

void show_state(const vesk::GameView* view, tui::TextView& playerside, tui::Table& board,
                tui::Table& hand) {
  playerside.clear();
  playerside.write(status_text(view));
  fill_board(view, board);
  fill_hand(view, hand);
}

boost::asio::awaitable<void> uiUpdater(UIContainer& container, tui::TextView& playerside,
                                       tui::Table& board, tui::Table& hand,
                                       std::function<void()> redraw,
                                       tui::TextView& commandoutput) {
  std::string output, notice;
  bool updated = false;
  // What the message pane showed before a notice covered it.
  std::optional<std::string> covered;
  // No priority: when several are ready the wait takes any one of them.
  rendezvous::Select events;
  const int on_output = events.recv(container.Output, output);
  const int on_updated = events.recv(container.Updated, updated);
  const int on_notice = events.recv(container.Notice, notice);
  for (;;) {
    const int k = co_await events.wait();
    if (k == on_output) {
      covered.reset();
      show_output(commandoutput, output);
    } else if (k == on_updated) {
      // One snapshot for the whole refresh, however often State is replaced meanwhile.
      const std::shared_ptr<const vesk::GameView> snapshot = container.state();
      show_state(snapshot.get(), playerside, board, hand);
      redraw();
    } else if (k == on_notice) {
      if (!notice.empty()) {
        if (!covered) covered = commandoutput.text();
        commandoutput.set_text(notice);
      } else if (covered) {
        commandoutput.set_text(*covered);
        covered.reset();
      }
    }
  }
}
