/*
 * Pins the readable text of cards, decks, boards, game views, commands and results. The larger
 * forms are built from the smaller: a card's text appears inside decks and boards, a board inside
 * a game view, and a view or deck inside a command result. A change to the card form therefore
 * moves expectations in most of the tests below. For cards, decks and boards, formatv with %v must
 * agree with the named function.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <boost/json/value.hpp>

#include "fixtures.hpp"
#include "vesk_lib/session.hpp"

namespace vesk {
namespace {

// Sets just the three fields that show in a card's text and leaves the rest at their defaults.
Card card(CardType type, std::int64_t power, bool sick) {
  Card c;
  c.Type = type;
  c.Power = power;
  c.Sick = sick;
  return c;
}

TEST(TextForm, Cards) {
  struct Case {
    Card card;
    std::string form;
  };
  // The text is the type's character, the power, then "*" when sick or a blank when not. So "210 "
  // is type 2 with power 10, and type -1 shows as a blank. Types outside -1 to 8 show as "?", even
  // at INT64_MIN.
  const Case cases[] = {
      {card(1, 3, true), "A3*"},   {card(0, 2, false), "V2 "},  {card(-1, 0, false), " 0 "},
      {card(2, 10, false), "210 "}, {card(8, -5, true), "8-5*"}, {card(9, 1, false), "?1 "},
      {card(-2, 1, false), "?1 "},  {card(INT64_MIN, 0, false), "?0 "},
      {card(1, INT64_MIN, true), "A-9223372036854775808*"},
      {card(8, INT64_MAX, false), "89223372036854775807 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(card_form(c.card), c.form);
    EXPECT_EQ(formatv("%v", c.card), c.form);
  }
  const char* types = " VA2345678";
  // Types start at -1, hence the +1: type -1 reads the leading blank, and type 8 reads index 9,
  // the last character.
  for (CardType t = -1; t <= 8; ++t) EXPECT_EQ(card_type_form(t), std::string(1, types[t + 1]));
}

TEST(TextForm, Decks) {
  const Deck two{std::vector<Ref<Card>>{card(1, 3, true), card(0, 2, false)}};
  const Deck with_gap{std::vector<Ref<Card>>{std::nullopt, card(1, 3, true)}};
  struct Case {
    Ref<Deck> deck;
    std::string form;
  };
  // An absent deck loses even its brackets, but a deck without a list looks the same as one with
  // an empty list. The blank before "]" in "V2 ]" belongs to the card, not to the list.
  const Case cases[] = {
      {std::nullopt, "||"},
      {Deck{}, "|[]|"},
      {Deck{std::vector<Ref<Card>>{}}, "|[]|"},
      {two, "|[A3* V2 ]|"},
      {with_gap, "|[<nil> A3*]|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(deck_form(c.deck), c.form);
    EXPECT_EQ(formatv("%v", c.deck), c.form);
  }
  EXPECT_EQ(two.size(), 2);
  // A deck with no list counts as zero cards, so callers need not test for the list first.
  EXPECT_EQ(Deck{}.size(), 0);
}

TEST(TextForm, Boards) {
  Board empty;
  EXPECT_EQ(board_form(empty),
            "-----------------\n|<nil>|<nil>|<nil>|<nil>|\n-----------------\n"
            "|<nil>|<nil>|<nil>|<nil>|\n-----------------\n");
  Board some;
  // Sentinal is the upper row and Scourge the lower. A card of type -1 and power 0 prints " 0 ",
  // which keeps it apart from an empty place, printed as <nil>.
  some.Sentinal = {card(1, 3, true), std::nullopt, card(-1, 0, false), card(8, 12, false)};
  some.Scourge[3] = card(0, 2, false);
  const std::string form = board_form(some);
  EXPECT_EQ(form,
            "-----------------\n|A3*|<nil>| 0 |812 |\n-----------------\n"
            "|<nil>|<nil>|<nil>|V2 |\n-----------------\n");
  Board full;
  full.Sentinal.fill(card(1, 3, true));
  full.Scourge.fill(card(0, 2, false));
  EXPECT_EQ(formatv("%v", full), board_form(full));
}

TEST(TextForm, GameViewFromTheFullState) {
  auto read = read_session_command_result(testing::fixture("state_full.json"));
  ASSERT_TRUE(read) << read.error();
  // The hand is a bare list without the deck's bars. "43  A2*" has two blanks: one ends the
  // healthy card 43, the other separates the items.
  EXPECT_EQ(game_view_form(*read->GameResult->StateResult),
            "Enemy Life: 14 Enemy Hand Size: 5 Enemy DeckSize: 11\n\n"
            "-----------------\n|43 |A3*|42*|<nil>|\n-----------------\n"
            "|32*|<nil>|41*|45*|\n-----------------\n\n\n"
            "[36* 43  A2* 46  A6  38  25 ]\nYou Life: 17\nCT:1 CD: false, HD true, Status: 1\n");
}

TEST(TextForm, GameViewWithoutBoardOrPlayer) {
  GameView view;
  view.EnemyLife = -3;
  view.CurrentTurn = 7;
  view.CanDraw = true;
  view.Status = 2;
  // A missing board prints <nil>, but a missing player prints as an empty hand and life 0.
  EXPECT_EQ(game_view_form(view),
            "Enemy Life: -3 Enemy Hand Size: 0 Enemy DeckSize: 0\n\n<nil>\n\n[]\n"
            "You Life: 0\nCT:7 CD: true, HD false, Status: 2\n");
  // Adding the player changes the hand and the life alone; the name, the 1 and the flag do not
  // show.
  view.Player = Player{"p", 1, std::vector<Ref<Card>>{card(1, 1, false)}, 9, true};
  EXPECT_EQ(game_view_form(view),
            "Enemy Life: -3 Enemy Hand Size: 0 Enemy DeckSize: 0\n\n<nil>\n\n[A1 ]\n"
            "You Life: 9\nCT:7 CD: true, HD false, Status: 2\n");
}

TEST(TextForm, CommandsAndResults) {
  EXPECT_EQ(command_form(Command{2, "a", "attack 1"}), "2 a attack 1");
  // Both separating blanks stay when type and text are empty.
  EXPECT_EQ(command_form(Command{}), "0  ");
  const Deck two{std::vector<Ref<Card>>{card(1, 3, true), card(0, 2, false)}};
  EXPECT_EQ(command_result_form(CommandResult{1, "a", {}, two, nullptr}),
            "1 a\nState Result: <nil>\nAction Result: |[A3* V2 ]|\nDebug: <nil>\n");
  EXPECT_EQ(command_result_form(CommandResult{}),
            "0 \nState Result: <nil>\nAction Result: ||\nDebug: <nil>\n");
  GameView view;
  // The view's text ends in its own newline, so a blank line follows it before "Action Result".
  EXPECT_EQ(command_result_form(CommandResult{1, "s", view, {}, nullptr}),
            "1 s\nState Result: " + game_view_form(view) + "\nAction Result: ||\nDebug: <nil>\n");
}

TEST(TextForm, DebugValueShowsItsAddress) {
  // The debug value shows as a pointer, not as its content 42, so the expected text differs
  // between runs and is checked in parts.
  auto value = std::make_shared<const boost::json::value>(42);
  const std::string form = command_result_form(CommandResult{0, "d", {}, {}, value});
  const std::string head = "0 d\nState Result: <nil>\nAction Result: ||\nDebug: 0x";
  ASSERT_EQ(form.substr(0, head.size()), head);
  // Takes what lies between the head and the final newline; the -1 drops that newline.
  const std::string digits = form.substr(head.size(), form.size() - head.size() - 1);
  EXPECT_EQ(form.back(), '\n');
  EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
  EXPECT_EQ(std::strtoull(digits.c_str(), nullptr, 16), reinterpret_cast<std::uintptr_t>(value.get()));
}

TEST(TextForm, SessionRecords) {
  const Uuid id = *parse_uuid("79c8c292-6b94-45b5-b498-82321e35049e");
  const Uuid match = *parse_uuid("eb7a7995-9588-432d-8242-aadbc8f429a4");
  // The match id does not appear in the text, only the player's.
  EXPECT_EQ(session_command_form(SessionCommand{id, match, "poll", {}}),
            "79c8c292-6b94-45b5-b498-82321e35049e poll <nil>\n");
  EXPECT_EQ(session_command_form(SessionCommand{id, match, "play", Command{1, "a", "x y"}}),
            "79c8c292-6b94-45b5-b498-82321e35049e play 1 a x y\n");
  EXPECT_EQ(session_command_result_form(SessionCommandResult{id, match, "update", {}}),
            "79c8c292-6b94-45b5-b498-82321e35049e update <nil>\n");
  // The empty result word leaves two blanks after the id. The inner result ends with a newline and
  // the outer record adds another.
  EXPECT_EQ(session_command_result_form(SessionCommandResult{{}, {}, "", CommandResult{}}),
            std::string(testing::kNil) +
                "  0 \nState Result: <nil>\nAction Result: ||\nDebug: <nil>\n\n");
}

}  // namespace
}  // namespace vesk
