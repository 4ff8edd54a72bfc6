/*
 * Checks how a game state, a message and a notice turn into what the client's panes show, by
 * reading cells, pane text or rows of a canvas drawn without a terminal. The earlier tests call
 * show_state, status_text and show_output directly; the later ones go through Driven, where
 * uiUpdater runs as a coroutine and takes values from the hub's queues. There a state travels in
 * two steps: set_state stores it, then a send on Updated makes the refresher rebuild from it. Rows
 * are UTF-8 strings, so a border character counts three bytes in sizes and substr positions though
 * it takes one column.
 */
#include "client2/view_refresher.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "screen_helpers.hpp"
#include "vesk_lib/session.hpp"

using namespace std::chrono_literals;

namespace {

using screen_test::count;
using screen_test::Placed;
using screen_test::rep;

// The drawn form is the type's character, the power, then a star for a sick card or a space for
// one that is not: card(1, 3, true) shows as "A3*", card(0, 2, false) as "V2 " and card(8, 10,
// false) as "810 ".
vesk::Card card(vesk::CardType type, std::int64_t power, bool sick) {
  vesk::Card c;
  c.Type = type;
  c.Power = power;
  c.Sick = sick;
  return c;
}

// Sets a player but no Board, so a test that needs slots filled must add one. An empty vector
// still gives a hand list that is present; only Hand.reset() makes it absent.
vesk::GameView with_hand(std::vector<vesk::Ref<vesk::Card>> hand) {
  vesk::GameView v;
  v.Player = vesk::Player{};
  v.Player->Life = 20;
  v.Player->Hand = std::move(hand);
  return v;
}

// Repeated calls of show work on the same screen, so a test can see whether anything of the
// previous state is left behind. A null view stands for having no state at all.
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
  // 36 bytes are the status pane's 32 columns: two borders of three bytes each and 30 characters
  // between them. The board's text therefore begins at byte 36 of the same row.
  EXPECT_EQ(canvas.row_text(5).substr(0, 36), "│     Awaiting player info     │");
  EXPECT_EQ(count(screen_test::all_text(canvas), "_"), 8);
  const std::string board_rows[] = {"┌─┬─┬─┬─┐", "│_│_│_│_│", "├─┼─┼─┼─┤", "│_│_│_│_│",
                                    "└─┴─┴─┴─┘"};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(canvas.row_text(5 + i).substr(36, std::string(board_rows[i]).size()), board_rows[i]);
  // With no hand there is not even a table border, so the pane's 56 columns stay blank.
  EXPECT_EQ(r.hand_line(), "│" + rep(" ", 30) + "│" + rep(" ", 56) + "│" + rep(" ", 31));
  EXPECT_EQ(r.screen.hand.row_count(), 0);
}

TEST(Refresher, NewCellsAreWhiteAndCentred) {
  Refreshed r;
  r.show(nullptr);
  // Row 1, column 3 is the last of the 2 by 4 slots, so the fill has to have reached the end of
  // the board.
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
  // One card after three: without the clear, columns 1 and 2 would keep the old cards and the
  // count would stay at 3.
  const auto one = with_hand({card(2, 1, false)});
  r.show(&one);
  EXPECT_EQ(r.screen.hand.column_count(), 1);
  EXPECT_EQ(r.screen.hand.row_count(), 1);
  EXPECT_EQ(r.hand_line(), "│" + rep(" ", 30) + "│" + "│21 │" + rep(" ", 51) + "│" + rep(" ", 31));
}

TEST(Refresher, MissingCardsShowPlaceholders) {
  Refreshed r;
  // The nullopt is a hand position without a card. It still takes a column, shown as a space,
  // whereas an empty board slot shows an underscore.
  auto view = with_hand({card(1, 1, false), std::nullopt});
  view.Board = vesk::Board{};
  // Sentinal's slots are row 0 of the board table and Scourge's are row 1, so this card lands in
  // cell (0, 2).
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
  // The player stays and only the list goes. The card shown just before has to disappear, so an
  // absent list must clear the table rather than leave it untouched.
  view.Player->Hand.reset();
  r.show(&view);
  EXPECT_EQ(r.screen.hand.row_count(), 0);
}

TEST(Refresher, PlayerWithoutBoardShowsStatusAndEmptySlots) {
  Refreshed r;
  // HD is left unset here and is expected to read false, while each of the other fields gets a
  // value that can be told apart in the text.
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
  // The first part, up to and including "false,", is exactly 30 characters and fills the pane's
  // inner width, which leaves only the status for the next row.
  EXPECT_EQ(canvas.row_text(11).substr(0, 36), "│           Status: 3          │");
}

// Only 1 and 2 name a side; the values next to them on both sides, and a negative one, must fall
// back to Noone.
struct TurnCase {
  std::int64_t turn;
  const char* shown;
};

class Turn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(Turn, NamesTheSideOrNoone) {
  vesk::GameView view = with_hand({});
  view.CurrentTurn = GetParam().turn;
  // The blank line before and " CD: " after pin the name at both ends, so a longer or shorter name
  // would not match.
  EXPECT_NE(status_text(&view).find(std::string("\n\nCT:") + GetParam().shown + " CD: "),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Refresher, Turn,
                         ::testing::Values(TurnCase{1, "Sentinal"}, TurnCase{2, "Scourge"},
                                           TurnCase{0, "Noone"}, TurnCase{3, "Noone"},
                                           TurnCase{-1, "Noone"}));

TEST(Refresher, StateWithoutPlayerAwaitsPlayerInfo) {
  // The status text depends on the player, not on whether a state exists: a view with a board but
  // no player reads the same as a null view.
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
  // Both levels are optional and are dereferenced below, so the test has to stop here if either is
  // missing.
  ASSERT_TRUE(result->GameResult && result->GameResult->StateResult);
  Refreshed r;
  r.show(&*result->GameResult->StateResult);
  const auto canvas = r.draw(120, 40);
  // An empty slot is one character, but its column is as wide as the widest cell in it. The last
  // column holds "45*" in the lower row, so the underscore above it is centred in three places.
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
  // "Result: joined as sentinal" is 26 characters, and 92 blanks fill the pane's inner 118
  // columns. The blank row below shows that "first" was replaced and not kept as another line.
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
  // The 3 is the border's length in bytes. The line with "Result: " has scrolled out, so the top
  // visible row holds nothing but x.
  EXPECT_EQ(canvas.row_text(36).substr(0, 3 + 117), "│" + rep("x", 117));
}

TEST(Refresher, MessageWriteAsksForARedraw) {
  Refreshed r;
  int redraws = 0;
  r.screen.commandoutput.set_change_handler([&] { ++redraws; });
  show_output(r.screen.commandoutput, "a");
  EXPECT_EQ(redraws, 1);  // the clear asks for nothing, the write once
}

// The refresher as the program runs it: a task on one loop, fed by senders on the same loop.
// The loop runs until nothing is ready any more (poll), so a test sees exactly what was taken.
// The refresher never ends: it is destroyed with the loop, still waiting on the hub's queues.
struct Driven : Refreshed {
  // The panes belong to the base class, so they outlive this loop and the refresher that holds
  // references to them.
  boost::asio::io_context ioc;
  UIContainer hub;
  int redraws = 0;
  int pane_changes = 0;

  // Spawning only queues the refresher; the settle at the end runs it up to its first wait, so
  // every test starts with it ready to take a value.
  Driven() {
    screen.commandoutput.set_change_handler([this] { ++pane_changes; });
    boost::asio::co_spawn(ioc,
                          uiUpdater(hub, screen.playerside, screen.board, screen.hand,
                                    [this] { ++redraws; }, screen.commandoutput),
                          boost::asio::detached);
    settle();
  }
  // A poll that runs out of work leaves the context stopped, and a stopped context runs nothing
  // until restart. Unlike run, poll does not block while the refresher waits for its next value.
  void settle() {
    ioc.restart();
    ioc.poll();
  }
  // Hands value over as a sender task does; true once the refresher has taken it.
  template <class T>
  bool send(rendezvous::Chan<T>& chan, T value) {
    // Shared: a send nobody took stays behind after the test.
    auto sent = std::make_shared<bool>(false);
    // The coroutine may stay suspended after send returns, so it owns the value and a share of the
    // flag. The channel is only referenced and belongs to the hub.
    boost::asio::co_spawn(
        ioc,
        [&chan, value = std::move(value), sent]() mutable -> boost::asio::awaitable<void> {
          co_await chan.send(std::move(value));
          *sent = true;
        },
        boost::asio::detached);
    // This runs the sender and the refresher until both are idle, so on true the value has been
    // applied as well as taken, and a test can check the pane right away.
    settle();
    return *sent;
  }
  bool message(const std::string& text) { return send(hub.Output, text); }
  bool notice(const std::string& text) { return send(hub.Notice, text); }
  std::string pane() const { return screen.commandoutput.text(); }
};

TEST(Refresher, TakesAMessageAndShowsItWithoutARedrawOfItsOwn) {
  Driven d;
  ASSERT_TRUE(d.message("played"));
  EXPECT_EQ(d.pane(), "Result: played");
  EXPECT_EQ(d.redraws, 0);  // the message pane's own change handler asks for its frame
  EXPECT_GE(d.pane_changes, 1);
}

TEST(Refresher, ARedrawRequestRebuildsFromTheLatestStateThenRedraws) {
  Driven d;
  // Storing a state draws nothing by itself. The value sent on Updated is only the signal; the
  // content comes from the hub.
  d.hub.set_state(std::make_shared<const vesk::GameView>(with_hand({card(1, 1, false)})));
  ASSERT_TRUE(d.send(d.hub.Updated, true));
  EXPECT_EQ(d.redraws, 1);
  EXPECT_EQ(d.screen.hand.column_count(), 1);
  EXPECT_NE(d.screen.playerside.text().find("Your Life: 20"), std::string::npos);
  // A null state has to undo the earlier one: the status returns to the waiting text and the hand
  // is emptied.
  d.hub.set_state(nullptr);
  ASSERT_TRUE(d.send(d.hub.Updated, true));
  EXPECT_EQ(d.redraws, 2);
  EXPECT_EQ(d.screen.playerside.text(), "Awaiting player info");
  EXPECT_EQ(d.screen.hand.row_count(), 0);
}

// Two senders at once: the refresher takes one, applies it, and is back for the other.
TEST(Refresher, TakesEveryQueueInTurn) {
  Driven d;
  bool updated = false, shown = false;
  // Both senders are queued before the loop runs, so both are pending together when it is polled.
  boost::asio::co_spawn(
      d.ioc,
      [&]() -> boost::asio::awaitable<void> {
        co_await d.hub.Updated.send(true);
        updated = true;
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      d.ioc,
      [&]() -> boost::asio::awaitable<void> {
        co_await d.hub.Output.send("next");
        shown = true;
      },
      boost::asio::detached);
  d.settle();
  EXPECT_TRUE(updated);
  EXPECT_TRUE(shown);
  // Only the Updated request calls the redraw function; the message adds nothing to this count.
  EXPECT_EQ(d.redraws, 1);
  EXPECT_EQ(d.pane(), "Result: next");
}

// A notice covers the message pane until an empty notice or a new message takes it away;
// each step is what the pane shows after it.
struct NoticeStep {
  enum Kind { message, notice } kind;
  std::string text;
  std::string pane;
};

struct NoticeCase {
  const char* name;
  std::vector<NoticeStep> steps;
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class Notices : public testing::TestWithParam<NoticeCase> {};

TEST_P(Notices, CoverTheMessagePaneUntilTakenAway) {
  Driven d;
  int i = 0;
  // The steps share one refresher, so each result depends on the steps before it.
  for (const NoticeStep& step : GetParam().steps) {
    ASSERT_TRUE(step.kind == NoticeStep::message ? d.message(step.text) : d.notice(step.text))
        << "step " << i;
    EXPECT_EQ(d.pane(), step.pane) << "step " << i;
    ++i;
  }
  // Like messages, notices reach the screen through the pane's own change handler, never through
  // the redraw function.
  EXPECT_EQ(d.redraws, 0);
}

// Notices are shown word for word, without the "Result: " that a message gets.
const std::string kTen = "No answer from the server for 10 s";
const std::string kEleven = "No answer from the server for 11 s";
constexpr auto kMessage = NoticeStep::message;
constexpr auto kNotice = NoticeStep::notice;

// In CountingUpKeepsWhatItCovers, the notice for 11 s arrives while the one for 10 s is showing.
// What is kept must still be "Result: vesk_lib found"; if the second notice saved the pane's
// current text, the empty notice would bring back the 10 s line.
INSTANTIATE_TEST_SUITE_P(
    Refresher, Notices,
    testing::Values(
        NoticeCase{"EmptyNoticeShowsTheMessageAgain",
                   {{kMessage, "joined as sentinal", "Result: joined as sentinal"},
                    {kNotice, kTen, kTen},
                    {kNotice, "", "Result: joined as sentinal"}}},
        NoticeCase{"CountingUpKeepsWhatItCovers",
                   {{kMessage, "vesk_lib found", "Result: vesk_lib found"},
                    {kNotice, kTen, kTen},
                    {kNotice, kEleven, kEleven},
                    {kNotice, "", "Result: vesk_lib found"}}},
        NoticeCase{"NewMessageTakesItAway",
                   {{kMessage, "first", "Result: first"},
                    {kNotice, kTen, kTen},
                    {kMessage, "second", "Result: second"},
                    // Nothing is covered any more: the empty notice changes nothing.
                    {kNotice, "", "Result: second"}}},
        NoticeCase{"OverAnEmptyPane",
                   {{kNotice, kTen, kTen}, {kNotice, "", ""}}},
        NoticeCase{"EmptyNoticeAloneChangesNothing",
                   {{kMessage, "generic error", "Result: generic error"},
                    {kNotice, "", "Result: generic error"}}},
        NoticeCase{"CoversAgainAfterItWasTakenAway",
                   {{kMessage, "a", "Result: a"},
                    {kNotice, kTen, kTen},
                    {kNotice, "", "Result: a"},
                    {kMessage, "b", "Result: b"},
                    {kNotice, kEleven, kEleven},
                    {kNotice, "", "Result: b"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A notice covers the pane on screen too, and the message comes back whole.
TEST(Refresher, NoticeIsDrawnInTheMessagePane) {
  Driven d;
  ASSERT_TRUE(d.message("joined as sentinal"));
  ASSERT_TRUE(d.notice(kTen));
  // The notice is 34 ASCII characters, so its size equals its columns and 84 blanks follow.
  // Nothing of the longer-lived message may show beside it.
  EXPECT_EQ(d.draw(120, 40).row_text(36), "│" + kTen + rep(" ", 118 - static_cast<int>(kTen.size())) + "│");
  ASSERT_TRUE(d.notice(""));
  EXPECT_EQ(d.draw(120, 40).row_text(36), "│Result: joined as sentinal" + rep(" ", 92) + "│");
}

}  // namespace
