/*
 * Runs the game's rules: the deal, the turns, the four actions, the ending and what each side may
 * see. An action comes in as text through apply_action, which builds an answer, or as a kind
 * through take_action, which only says whether it was taken; both end in the same rule functions.
 * Both first check that the game is running and that it is side's turn, as the rule functions do
 * not. A rule function makes its checks before its first change, so a refused action leaves the
 * game as it was. start_game has to come first, and once the game is decided turn is kNoSide.
 */
#include "server/game.hpp"

#include <charconv>
#include <string>

namespace vesk::server {
namespace {

using Failure = Result<Answer>;

// Whitespace-separated words of an action text; at most max_words + 1 are kept, so a caller
// can tell "too many" without storing an unbounded list.
std::vector<std::string_view> words(std::string_view text, std::size_t max_words) {
  // The words are views into text, which must outlive them. With a limit of 3, "play 0 1 2" yields
  // four words and so matches no action.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() <= max_words) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// A plain decimal index below limit: no sign, no blanks, nothing after the digits.
std::optional<std::size_t> index_below(std::string_view word, std::size_t limit) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  // An empty word or a number too big for size_t fails through ec; "2x" fails because parsing
  // stops at the x.
  if (ec != std::errc() || end != word.data() + word.size() || value >= limit) return std::nullopt;
  return value;
}

// Has to run after each loss of life. One action lowers only one side's life, so the order of the
// two tests decides nothing.
void settle_winner(Game& game) {
  if (game.seat(kSentinal).life <= 0) {
    game.status = kScourgeWon;
  } else if (game.seat(kScourge).life <= 0) {
    game.status = kSentinalWon;
  } else {
    return;
  }
  game.turn = kNoSide;
}

void begin_turn(Game& game, Side side) {
  game.turn = side;
  game.has_drawn = false;
  // Counts the turns of both sides together; end_turn holds this against kTurnLimit.
  ++game.counters.turns;
  for (auto& slot : game.seat(side).board) {
    if (!slot) continue;
    slot->Sick = false;
    if (trait_of(slot->Type) == Trait::grows) {
      ++slot->Counters;
      // Worked out afresh from the base: a card of base 1 going from 2 counters to 3 has power 4.
      slot->Power = slot->BasePower + slot->Counters;
    }
  }
}

// The rules of each action, kept apart from the text that names it and the answer that reports
// it, so that look-ahead can play many games without either: the reason an action is refused,
// or null once it has been taken.
const char* take_draw(Game& game, Side side) {
  if (game.has_drawn) return "already drawn this turn";
  Seat& seat = game.seat(side);
  // Set before the deck is looked at, so an empty deck also uses up the turn's draw and costs life
  // once a turn at most.
  game.has_drawn = true;
  ++game.counters.draws;
  if (seat.deck.empty()) {
    // Fatigue rises before it is taken off: starting from 0, three draws from an empty deck cost
    // 1, 2 and 3 life, 6 in all.
    seat.life -= ++seat.fatigue;
    settle_winner(game);
    return nullptr;
  }
  seat.hand.push_back(std::move(seat.deck.back()));
  seat.deck.pop_back();
  return nullptr;
}

Result<Answer> draw(Game& game, Side side) {
  // Read before the draw, as afterwards an empty deck could also mean its last card was just
  // taken. A draw that found no card answers with an empty list instead of an older hand card.
  std::size_t deck_before = game.seat(side).deck.size();
  if (const char* refused = take_draw(game, side)) return Failure::failure(refused);
  Deck drawn;
  drawn.Cards.emplace();
  if (deck_before > 0) drawn.Cards->push_back(game.seat(side).hand.back());
  return Answer(std::move(drawn));
}

// The strongest card already on the side's board, for an echo to copy.
const Card* strongest_on_board(const Seat& seat) {
  // Only a greater power replaces the best, so among equals the lowest slot is copied. Wards
  // count: beside a ward of 4 and a plain 2, an echo becomes 4.
  const Card* best = nullptr;
  for (const auto& slot : seat.board)
    if (slot && (!best || slot->Power > best->Power)) best = &*slot;
  return best;
}

// A copy, not a sum: an echo never outgrows the card it copies, and a row of echoes stays at the
// strength of the card they all copy instead of climbing by one each.
void echo(Game& game, const Seat& seat, Card& card) {
  const Card* source = strongest_on_board(seat);
  if (!source) return;
  card.Power = source->Power;
  // Effects must already hold a list, as make_card gives every card.
  card.Effects->push_back(Effect{card.Id, source->Id, ++game.counters.effects});
}

const char* take_play(Game& game, Side side, std::size_t hand_index, std::size_t slot) {
  Seat& seat = game.seat(side);
  if (hand_index >= seat.hand.size()) return "no such hand card";
  if (slot >= kSlots) return "no such slot";
  if (seat.board[slot]) return "slot taken";
  Card card = std::move(seat.hand[hand_index]);
  // Later hand cards move down one index: after playing index 1, the old index 2 is 1. Indices
  // kept from before the play are stale.
  seat.hand.erase(seat.hand.begin() + static_cast<std::ptrdiff_t>(hand_index));
  card.Sick = true;
  card.Position = static_cast<std::int64_t>(slot);
  // Must come before the card is put in its slot, or the echo could find itself as the strongest
  // card there.
  if (trait_of(card.Type) == Trait::echo) echo(game, seat, card);
  seat.board[slot] = std::move(card);
  ++game.counters.plays;
  return nullptr;
}

Result<Answer> play(Game& game, Side side, std::string_view hand_word, std::string_view slot_word) {
  Seat& seat = game.seat(side);
  auto hand_index = index_below(hand_word, seat.hand.size());
  auto slot = index_below(slot_word, kSlots);
  if (!hand_index) return Failure::failure("no such hand card");
  if (!slot) return Failure::failure("no such slot");
  if (const char* refused = take_play(game, side, *hand_index, *slot)) return Failure::failure(refused);
  Deck hand;
  hand.Cards.emplace();
  // The answer is the hand that remains, in its new index order.
  for (const auto& c : seat.hand) hand.Cards->push_back(c);
  return Answer(std::move(hand));
}

// Ties destroy both; an empty opposite slot lets the whole power through to the enemy.
const char* take_attack(Game& game, Side side, std::size_t slot) {
  if (slot >= kSlots) return "no such slot";
  auto& mine = game.seat(side).board[slot];
  if (!mine) return "no card in slot";
  if (mine->Sick) return "card is sick";
  if (mine->Spell) return "a ward never attacks";
  Seat& enemy = game.seat(other_side(side));
  auto& theirs = enemy.board[slot];
  ++game.counters.attacks;
  // Marked before the fight, so a card that survives cannot attack again until its owner's next
  // turn wakes it.
  mine->Sick = true;
  if (!theirs) {
    enemy.life -= mine->Power;
    settle_winner(game);
  } else {
    // Both powers are copied first because either card may be gone before the second test. A 5
    // attacking a 3 destroys it and stays at 5, with nothing passing through to life; a 3 against
    // a 3 removes both.
    std::int64_t attack_power = mine->Power;
    std::int64_t defence_power = theirs->Power;
    if (attack_power <= defence_power) {
      mine.reset();
      ++game.counters.destroyed;
    }
    if (defence_power <= attack_power) {
      theirs.reset();
      ++game.counters.destroyed;
    }
  }
  return nullptr;
}

Result<Answer> attack(Game& game, Side side, std::string_view slot_word) {
  auto slot = index_below(slot_word, kSlots);
  if (!slot) return Failure::failure("no such slot");
  if (const char* refused = take_attack(game, side, *slot)) return Failure::failure(refused);
  Deck fight;
  fight.Cards.emplace();
  // Shows both slots after the fight, the attacker's first; a destroyed card leaves an empty
  // entry.
  fight.Cards->push_back(game.seat(side).board[*slot]);
  fight.Cards->push_back(game.seat(other_side(side)).board[*slot]);
  return Answer(std::move(fight));
}

Result<Answer> dispatch(Game& game, Side side, std::string_view text) {
  auto w = words(text, 3);
  if (w.size() == 1 && w[0] == "draw") return draw(game, side);
  if (w.size() == 3 && w[0] == "play") return play(game, side, w[1], w[2]);
  if (w.size() == 2 && w[0] == "attack") return attack(game, side, w[1]);
  if (w.size() == 1 && w[0] == "end") {
    end_turn(game);
    return Answer();
  }
  return Failure::failure("unknown action");
}

}  // namespace

Side other_side(Side side) { return side == kSentinal ? kScourge : kSentinal; }

std::string_view side_name(Side side) { return side == kSentinal ? "Sentinal" : "Scourge"; }

void start_game(Game& game, Rng& rng) {
  for (Side side : {kSentinal, kScourge}) {
    Seat& seat = game.seat(side);
    seat.deck = make_deck(side, rng);
    // Cards are added to the hand without clearing it, so the seats must come in with empty hands.
    for (std::size_t i = 0; i < kStartHand; ++i) {
      seat.hand.push_back(std::move(seat.deck.back()));
      seat.deck.pop_back();
    }
  }
  game.status = kRunning;
  begin_turn(game, kSentinal);
}

void end_turn(Game& game) {
  // The turn numbered kTurnLimit is still played in full; ending it closes the game on life
  // totals. The next side is derived from game.turn, so the game must still be running here.
  if (game.counters.turns < kTurnLimit) return begin_turn(game, other_side(game.turn));
  // Sentinal moved first, so a tie goes to Scourge.
  game.status = game.seat(kSentinal).life > game.seat(kScourge).life ? kSentinalWon : kScourgeWon;
  game.turn = kNoSide;
}

Result<Answer> apply_action(Game& game, Side side, std::string_view text) {
  if (game.status != kRunning) return Failure::failure("game not running");
  if (game.turn != side) return Failure::failure("not your turn");
  auto answer = dispatch(game, side, text);
  // Only an accepted action counts as a move; give_up uses this to tell a loss from an abandoned
  // game.
  if (answer) game.moved = true;
  return answer;
}

// Slot is read by play and attack, hand by play alone; the other kinds ignore them.
bool take_action(Game& game, Side side, ActionKind kind, std::size_t hand, std::size_t slot) {
  if (game.status != kRunning || game.turn != side) return false;
  const char* refused = nullptr;
  switch (kind) {
    case ActionKind::draw: refused = take_draw(game, side); break;
    case ActionKind::play: refused = take_play(game, side, hand, slot); break;
    case ActionKind::attack: refused = take_attack(game, side, slot); break;
    case ActionKind::end: end_turn(game); break;
  }
  if (refused) return false;
  game.moved = true;
  return true;
}

void give_up(Game& game, Side side) {
  if (game.status != kRunning) return;
  // Either side may give up, even off turn. Before the first accepted action nobody wins.
  if (game.moved)
    game.status = side == kSentinal ? kScourgeWon : kSentinalWon;
  else
    game.status = kAbandoned;
  game.turn = kNoSide;
}

GameView view_of(const Game& game, Side side) {
  const Seat& mine = game.seat(side);
  const Seat& theirs = game.seat(other_side(side));
  GameView view;
  view.Board.emplace();
  for (std::size_t i = 0; i < kSlots; ++i) {
    view.Board->Sentinal[i] = game.seat(kSentinal).board[i];
    view.Board->Scourge[i] = game.seat(kScourge).board[i];
  }
  Player player;
  player.Name = std::string(side_name(side));
  player.Id = side;
  player.Hand.emplace();
  for (const auto& card : mine.hand) player.Hand->push_back(card);
  player.Life = mine.life;
  player.Ready = mine.ready;
  view.Player = std::move(player);
  // Decks and the other side's hand leave here as sizes only; their cards must not be copied into
  // the view.
  view.DeckSize = static_cast<std::int64_t>(mine.deck.size());
  view.EnemyLife = theirs.life;
  view.EnemyDeckSize = static_cast<std::int64_t>(theirs.deck.size());
  view.EnemyHandSize = static_cast<std::int64_t>(theirs.hand.size());
  view.CurrentTurn = game.turn;
  bool my_turn = game.status == kRunning && game.turn == side;
  // An empty deck does not clear this, since drawing from it is allowed and costs fatigue. Off
  // turn, or once the game is over, both flags are false.
  view.CanDraw = my_turn && !game.has_drawn;
  view.HasDrawn = my_turn && game.has_drawn;
  view.Status = game.status;
  return view;
}

}  // namespace vesk::server
