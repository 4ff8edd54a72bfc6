#include "game_notation.hpp"

#include <sstream>

namespace vesk::server::testing {
namespace {

// One generator serves the whole process, so what a card draws from it depends on the cards built
// before.
Rng& ids() {
  static Rng rng(99);
  return rng;
}

// Both halves of the token must hold a number, as std::stoll throws on an empty one. "6/4*" gives
// type 6 and the rest "4*"; the star sets Sick and is cut off, and the 4 replaces the power that
// came from make_card.
Card parse_card(std::string_view token, Side owner) {
  auto slash = token.find('/');
  CardType type = std::stoll(std::string(token.substr(0, slash)));
  Card card = make_card(type, owner, ids());
  std::string rest(token.substr(slash + 1));
  card.Sick = !rest.empty() && rest.back() == '*';
  if (card.Sick) rest.pop_back();
  card.Power = std::stoll(rest);
  // A card written as already grown needs counters to match: power 4 on a base of 1 gives 3.
  if (trait_of(type) == Trait::grows) card.Counters = card.Power - card.BasePower;
  return card;
}

std::vector<std::string> tokens(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

std::vector<Card> cards(const std::string& text, Side owner) {
  std::vector<Card> out;
  for (const auto& t : tokens(text)) out.push_back(parse_card(t, owner));
  return out;
}

std::string card_text(const Card& c) {
  std::string out = std::to_string(c.Type);
  out += '/';
  out += std::to_string(c.Power);
  if (c.Sick) out += '*';
  return out;
}

void add_word(std::string& out, const std::string& word) {
  if (!out.empty()) out += ' ';
  out += word;
}

std::string cards_text(const std::vector<Card>& list) {
  std::string out;
  for (const auto& c : list) add_word(out, card_text(c));
  return out;
}

// A side at 20 life with no cards prints as "[_ _ _ _ |  |  | 20]": empty piles leave nothing
// between the bars.
std::string seat_text(const Seat& seat) {
  std::string board;
  for (const auto& slot : seat.board) add_word(board, slot ? card_text(*slot) : "_");
  std::string out = "[";
  for (const auto& part : {board, cards_text(seat.hand), cards_text(seat.deck)}) {
    out += part;
    out += " | ";
  }
  out += std::to_string(seat.life);
  out += "]";
  return out;
}

}  // namespace

Game build(const GameSetup& setup) {
  Game game;
  game.status = setup.status;
  game.turn = setup.turn;
  game.has_drawn = setup.has_drawn;
  game.counters.turns = setup.turns;
  for (Side side : {kSentinal, kScourge}) {
    const SideSetup& s = side == kSentinal ? setup.sentinal : setup.scourge;
    Seat& seat = game.seat(side);
    auto board = tokens(s.board);
    for (std::size_t i = 0; i < kSlots && i < board.size(); ++i) {
      if (board[i] == "_") continue;
      seat.board[i] = parse_card(board[i], side);
      seat.board[i]->Position = static_cast<std::int64_t>(i);
    }
    seat.hand = cards(s.hand, side);
    seat.deck = cards(s.deck, side);
    seat.life = s.life;
    seat.fatigue = s.fatigue;
  }
  return game;
}

std::string summary(const Game& game) {
  std::string out = "S";
  out += seat_text(game.seat(kSentinal));
  out += " C";
  out += seat_text(game.seat(kScourge));
  for (auto [name, value] : {std::pair<const char*, std::int64_t>{" turn ", game.turn},
                             {" drawn ", game.has_drawn},
                             {" status ", game.status}}) {
    out += name;
    out += std::to_string(value);
  }
  return out;
}

// Expected setups go through build as well, so a short board gains its "_" slots before it is
// compared.
std::string summary(const GameSetup& setup) { return summary(build(setup)); }

}  // namespace vesk::server::testing
