#include "client2/view_refresher.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "screen_helpers.hpp"
#include "vesk_lib/session.hpp"

using namespace std::chrono_literals;

namespace {

using screen_test::count;
using screen_test::Placed;
using screen_test::rep;

vesk::Card card(vesk::CardType type, std::int64_t power, bool sick) {
  vesk::Card c;
  c.Type = type;
  c.Power = power;
  c.Sick = sick;
  return c;
}

vesk::GameView with_hand(std::vector<vesk::Ref<vesk::Card>> hand) {
  vesk::GameView v;
  v.Player = vesk::Player{};
  v.Player->Life = 20;
  v.Player->Hand = std::move(hand);
  return v;
}

struct Refreshed : Placed {
  void show(const vesk::GameView* view) {
    show_state(view, screen.playerside, screen.board, screen.hand);
  }
  // The hand's text line at 120x40: its pane starts at (32, 18), the text one line below.
  std::string hand_line() { return draw(120, 40).row_text(19); }
};

TEST(Refresher, FirstRefreshAwaitsPlayerWithEightEmptySlotsAndNoHand) {
  Refreshed r;
  r.show(nullptr);
  const auto canvas = r.draw(120, 40);
  EXPECT_EQ(r.screen.playerside.text(), "Awaiting player info");
  EXPECT_EQ(canvas.row_text(5).substr(0, 36), "│     Awaiting player info     │");
  EXPECT_EQ(count(screen_test::all_text(canvas), "_"), 8);
  const std::string board_rows[] = {"┌─┬─┬─┬─┐", "│_│_│_│_│", "├─┼─┼─┼─┤", "│_│_│_│_│",
                                    "└─┴─┴─┴─┘"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(canvas.row_text(5 + i).substr(36, std::string(board_rows[i]).size()), board_rows[i]);
  EXPECT_EQ(r.hand_line(), "│" + rep(" ", 30) + "│" + rep(" ", 56) + "│" + rep(" ", 31));
  EXPECT_EQ(r.screen.hand.row_count(), 0);
}

TEST(Refresher, NewCellsAreWhiteAndCentred) {
  Refreshed r;
  r.show(nullptr);
  const auto c = r.screen.board.cell(1, 3);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (tui::TableCell{"_", tui::Color::rgb(255, 255, 255), tui::Align::Center}));
}

TEST(Refresher, HandIsClearedBeforeEachFill) {
  Refreshed r;
  const auto three = with_hand({card(1, 3, true), card(0, 2, false), card(8, 10, false)});
  r.show(&three);
  EXPECT_EQ(r.screen.hand.column_count(), 3);
  EXPECT_EQ(r.hand_line(),
            "│" + rep(" ", 30) + "│" + "│A3*│V2 │810 │" + rep(" ", 42) + "│" + rep(" ", 31));
  const auto one = with_hand({card(2, 1, false)});
  r.show(&one);
  EXPECT_EQ(r.screen.hand.column_count(), 1);
  EXPECT_EQ(r.screen.hand.row_count(), 1);
  EXPECT_EQ(r.hand_line(), "│" + rep(" ", 30) + "│" + "│21 │" + rep(" ", 51) + "│" + rep(" ", 31));
}

TEST(Refresher, MissingCardsShowPlaceholders) {
  Refreshed r;
  auto view = with_hand({card(1, 1, false), std::nullopt});
  view.Board = vesk::Board{};
  view.Board->Sentinal[2] = card(3, 4, false);
  r.show(&view);
  EXPECT_EQ(r.screen.board.cell(0, 2)->text, "34 ");
  EXPECT_EQ(r.screen.board.cell(0, 0)->text, "_");
  EXPECT_EQ(r.screen.board.cell(1, 3)->text, "_");
  EXPECT_EQ(r.screen.hand.column_count(), 2);
  EXPECT_EQ(r.screen.hand.cell(0, 1)->text, " ");
}

TEST(Refresher, AbsentHandListMeansNoCells) {
  Refreshed r;
  r.show(nullptr);
  auto view = with_hand({card(1, 1, false)});
  r.show(&view);
  view.Player->Hand.reset();
  r.show(&view);
  EXPECT_EQ(r.screen.hand.row_count(), 0);
}

TEST(Refresher, PlayerWithoutBoardShowsStatusAndEmptySlots) {
  Refreshed r;
  vesk::GameView view = with_hand({});
  view.EnemyLife = 14;
  view.EnemyHandSize = 5;
  view.EnemyDeckSize = 11;
  view.CurrentTurn = 2;
  view.CanDraw = true;
  view.Status = 3;
  r.show(&view);
  EXPECT_EQ(r.screen.playerside.text(),
            "Your Life: 20\nEnemy Life: 14\nEnemy Hand size: 5\nEnemy Deck Size: 11\n\n"
            "CT:Scourge CD: true, HD false, Status: 3\n");
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 4; ++col) EXPECT_EQ(r.screen.board.cell(row, col)->text, "_");
  const auto canvas = r.draw(120, 40);
  EXPECT_EQ(canvas.row_text(5).substr(0, 36), "│        Your Life: 20         │");
  // The long last line wraps at the pane's width, and its rest is centred on its own.
  EXPECT_EQ(canvas.row_text(9).substr(0, 36), "│" + rep(" ", 30) + "│");
  EXPECT_EQ(canvas.row_text(10).substr(0, 36), "│CT:Scourge CD: true, HD false,│");
  EXPECT_EQ(canvas.row_text(11).substr(0, 36), "│           Status: 3          │");
}

struct TurnCase {
  std::int64_t turn;
  const char* shown;
};

class Turn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turn, NamesTheSideOrNoone) {
  vesk::GameView view = with_hand({});
  view.CurrentTurn = GetParam().turn;
  EXPECT_NE(status_text(&view).find(std::string("\n\nCT:") + GetParam().shown + " CD: "),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Refresher, Turn,
                         ::testing::Values(TurnCase{1, "Sentinal"}, TurnCase{2, "Scourge"},
                                           TurnCase{0, "Noone"}, TurnCase{3, "Noone"},
                                           TurnCase{-1, "Noone"}));

TEST(Refresher, StateWithoutPlayerAwaitsPlayerInfo) {
  vesk::GameView view;
  view.Board = vesk::Board{};
  EXPECT_EQ(status_text(&view), "Awaiting player info");
}

TEST(Refresher, ServerStateFillsBoardAndHand) {
  std::ifstream in(SCREEN_TEST_DATA "/state_full.json");
  std::stringstream bytes;
  bytes << in.rdbuf();
  const auto result = vesk::read_session_command_result(bytes.str());
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->GameResult && result->GameResult->StateResult);
  Refreshed r;
  r.show(&*result->GameResult->StateResult);
  const auto canvas = r.draw(120, 40);
  const std::string sentinal = "│43 │A3*│42*│ _ │", scourge = "│32*│ _ │41*│45*│";
  EXPECT_EQ(canvas.row_text(6).substr(36, sentinal.size()), sentinal);
  EXPECT_EQ(canvas.row_text(8).substr(36, scourge.size()), scourge);
  EXPECT_EQ(r.screen.hand.column_count(), 7);
  EXPECT_NE(r.screen.playerside.text().find("Your Life: 17\nEnemy Life: 14\n"), std::string::npos);
  EXPECT_NE(r.screen.playerside.text().find("CT:Sentinal CD: false, HD true, Status: 1\n"),
            std::string::npos);
}

TEST(Refresher, OnlyTheLatestMessageShows) {
  Refreshed r;
  show_output(r.screen.commandoutput, "first");
  show_output(r.screen.commandoutput, "joined as sentinal");
  const auto canvas = r.draw(120, 40);
  EXPECT_EQ(canvas.row_text(36), "│Result: joined as sentinal" + rep(" ", 92) + "│");
  EXPECT_EQ(canvas.row_text(37), "│" + rep(" ", 118) + "│");
}

TEST(Refresher, LongMessageWrapsAndShowsItsEnd) {
  Refreshed r;
  show_output(r.screen.commandoutput, rep("x", 400) + "[end]");
  const auto canvas = r.draw(120, 40);
  // 408 characters at 117 a line (the scroll bar takes one column) are four lines; the
  // pane's three show the last three.
  const std::string last = canvas.row_text(38);
  EXPECT_NE(last.find("xxx[end]"), std::string::npos);
  EXPECT_EQ(canvas.row_text(36).substr(0, 3 + 117), "│" + rep("x", 117));
}

TEST(Refresher, MessageWriteAsksForARedraw) {
  Refreshed r;
  int redraws = 0;
  r.screen.commandoutput.set_change_handler([&] { ++redraws; });
  show_output(r.screen.commandoutput, "a");
  EXPECT_EQ(redraws, 1);  // the clear asks for nothing, the write once
}

// The refresher as the event loop drives it: woken through its descriptor, on one thread.
struct Driven : Refreshed {
  UIContainer hub;
  int redraws = 0;
  uiUpdater refresher{hub,          screen.playerside, screen.board, screen.hand,
                      [this] { ++redraws; }, screen.commandoutput};

  bool woken() const {
    pollfd p{refresher.wake_fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // As the loop does when the descriptor turns readable.
  void wake_when_ready() {
    pollfd p{refresher.wake_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    refresher.on_wake();
  }
};

// A sender is released once the refresher holds the value, before the loop has applied it:
// the hand-over is the same rendezvous a refresher task would make.
TEST(Refresher, TakesAMessageAtOnceAndAppliesItWhenTheLoopWakes) {
  Driven d;
  d.hub.Output.send("played");  // returns: the refresher is waiting on Output
  EXPECT_TRUE(d.woken());
  EXPECT_EQ(d.screen.commandoutput.text(), "");
  d.wake_when_ready();
  EXPECT_EQ(d.screen.commandoutput.text(), "Result: played");
  EXPECT_FALSE(d.woken());
  EXPECT_EQ(d.redraws, 0);  // the message pane's own change handler asks for its frame
}

TEST(Refresher, HoldsOneValueUntilTheLoopHasAppliedIt) {
  Driven d;
  auto state = std::make_shared<const vesk::GameView>(with_hand({card(1, 1, false)}));
  d.hub.set_state(state);
  d.hub.Updated.send(true);
  std::atomic<bool> second{false};
  std::thread output([&] {
    d.hub.Output.send("next");
    second = true;
  });
  while (d.hub.Output.waiting_senders() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(second.load());
  // One wake applies the state and then takes what was waiting meanwhile.
  d.wake_when_ready();
  output.join();
  EXPECT_EQ(d.redraws, 1);
  EXPECT_EQ(d.screen.hand.column_count(), 1);
  EXPECT_EQ(d.screen.commandoutput.text(), "Result: next");
}

TEST(Refresher, RefreshWithoutStateAwaitsPlayer) {
  Driven d;
  d.hub.Updated.send(true);
  d.wake_when_ready();
  EXPECT_EQ(d.redraws, 1);
  EXPECT_EQ(d.screen.playerside.text(), "Awaiting player info");
}

// The input handler blocks the loop until the command reader takes the line. Meanwhile the
// refresher must still take what the session driver sends it: the driver may be what the
// command reader is waiting for, and a loop that only waited would close that circle.
TEST(Refresher, KeepsTakingWhileTheLoopWaitsForTheCommandReader) {
  Driven d;
  rendezvous::Chan<int> driver_ready;
  std::thread driver([&] {
    d.hub.Updated.send(true);
    d.hub.Output.send("from the driver");
    driver_ready.send(1);
  });
  std::thread command_reader([&] {
    driver_ready.recv();  // takes the line only once the driver is through
    EXPECT_EQ(d.hub.Input.recv(), "2 end");
  });
  d.refresher.send_input(d.hub.Input, "2 end");
  command_reader.join();
  driver.join();
  EXPECT_EQ(d.screen.commandoutput.text(), "Result: from the driver");
  EXPECT_EQ(d.screen.playerside.text(), "Awaiting player info");
  EXPECT_EQ(d.redraws, 1);
}

// With a loop that lends its role, the sender's own thread applies what it handed over
// before its send returns; with one that refuses, the loop is woken to do it.
TEST(Refresher, ASenderAppliesItsValueItselfWhenTheLoopLendsItsRole) {
  UIContainer hub;
  Refreshed r;
  int redraws = 0;
  bool lend = true;
  std::thread::id applied_on;
  uiUpdater refresher{hub,
                      r.screen.playerside,
                      r.screen.board,
                      r.screen.hand,
                      [&] {
                        ++redraws;
                        applied_on = std::this_thread::get_id();
                      },
                      r.screen.commandoutput,
                      [&](const std::function<void()>& work) {
                        if (lend) work();
                        return lend;
                      }};
  std::thread sender([&] { hub.Updated.send(true); });
  const std::thread::id sender_id = sender.get_id();
  sender.join();
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(applied_on, sender_id);
  pollfd p{refresher.wake_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);  // the loop was not woken

  lend = false;
  hub.Output.send("later");
  EXPECT_EQ(r.screen.commandoutput.text(), "");  // taken, not yet applied
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  refresher.on_wake();
  EXPECT_EQ(r.screen.commandoutput.text(), "Result: later");
}

}  // namespace
