/*
 * Builds the game states and session messages that the harnesses feed to a client, as JSON text or
 * as a view to draw directly. Synthetic messages start from one envelope with fixed player and
 * match ids, and the state message wraps the view in it, so equal arguments describe equal states.
 * The other path loads a recorded state once, optionally enlarges its hand, and then serializes it
 * again for each life value asked for.
 */
#include "messages.hpp"

#include <fstream>
#include <iterator>

#include "vesk_lib/session.hpp"

namespace bench {

namespace {

const vesk::Uuid kPlayer = *vesk::parse_uuid("79c8c292-6b94-45b5-b498-82321e35049e");
const vesk::Uuid kMatch = *vesk::parse_uuid("eb7a7995-9588-432d-8242-aadbc8f429a4");

// The last id byte encodes owner and position: owner 2 at position 3 gives 35 (0x23). Hand cards
// all pass position -1, so for owner 1 they share 15 (0x0f); only board cards get distinct ids.
vesk::Card card(vesk::CardType type, std::int64_t power, std::int64_t owner, std::int64_t position) {
  vesk::Card c;
  c.Type = type;
  c.BasePower = power;
  c.Power = power;
  c.Id = kMatch;
  c.Id.bytes[15] = static_cast<std::uint8_t>(owner * 16 + position);
  c.Owner = owner;
  c.Position = position;
  c.Effects.emplace();
  return c;
}

vesk::SessionCommandResult result(const char* text) {
  vesk::SessionCommandResult r;
  r.ID = kPlayer;
  r.MatchID = kMatch;
  r.Result = text;
  return r;
}

}  // namespace

vesk::GameView state_view(std::int64_t life, std::int64_t enemy_life, std::int64_t step) {
  vesk::Board board;
  // Wraps within 1 to 9 for steps from 0 up, so the cell stays one digit wide and differs between
  // consecutive steps: step 8 gives 9, step 9 gives 1. The Scourge cell below runs four ahead.
  board.Sentinal[0] = card(4, 1 + step % 9, 1, 0);
  board.Sentinal[1] = card(1, 3, 1, 1);
  board.Sentinal[2] = card(7, 2, 1, 2);
  board.Scourge[0] = card(2, 5, 2, 0);
  board.Scourge[1] = card(5, 1 + (step + 4) % 9, 2, 1);
  board.Scourge[3] = card(8, 4, 2, 3);
  vesk::Player player;
  player.Name = "bench";
  player.Id = 1;
  player.Life = life;
  player.Ready = true;
  player.Hand.emplace();
  for (int i = 0; i < 5; ++i) player.Hand->push_back(card(i, i + 1, 1, -1));
  vesk::GameView view;
  view.Board = board;
  view.Player = player;
  view.DeckSize = 12;
  view.EnemyLife = enemy_life;
  view.EnemyDeckSize = 11;
  view.EnemyHandSize = 5;
  view.CurrentTurn = 1;
  view.CanDraw = true;
  view.Status = 1;
  return view;
}

std::string state_message(std::int64_t life, std::int64_t enemy_life, std::int64_t step) {
  vesk::CommandResult game;
  game.PlayerID = 1;
  game.ResultType = "s";
  game.StateResult = state_view(life, enemy_life, step);
  vesk::SessionCommandResult r = result("played");
  r.GameResult = game;
  return vesk::to_json(r);
}

std::string found_message() { return vesk::to_json(result("found")); }

std::string update_message() { return vesk::to_json(result("update")); }

std::string empty_message() { return vesk::to_json(result("")); }

std::optional<vesk::SessionCommandResult> state_from_file(const std::string& path, std::size_t grown_to) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = vesk::read_session_command_result(text);
  // Each level is tested before the next is dereferenced. An empty hand is refused too, since the
  // growth loop takes a remainder by its size.
  if (!read || !read->GameResult || !read->GameResult->StateResult || !read->GameResult->StateResult->Player ||
      !read->GameResult->StateResult->Player->Hand || read->GameResult->StateResult->Player->Hand->empty())
    return std::nullopt;
  vesk::SessionCommandResult state = *read;
  auto& hand = *state.GameResult->StateResult->Player->Hand;
  // Fixed before growing, so copies cycle through the original cards: with three dealt, 0, 1, 2, 0
  // and so on. The size is measured on the whole serialized message, and a grown_to of 0 adds
  // nothing.
  const std::size_t dealt = hand.size();
  for (std::size_t i = 0; vesk::to_json(state).size() < grown_to; ++i) hand.push_back(hand[i % dealt]);
  return state;
}

// Takes its own copy, so the caller's state can be reused. GameResult, StateResult and Player must
// be present, as state_from_file ensures for what it returns.
std::string with_life(vesk::SessionCommandResult state, std::int64_t life) {
  state.GameResult->StateResult->Player->Life = life;
  return vesk::to_json(state);
}

std::string life_line(std::int64_t life) { return "Your Life: " + std::to_string(life); }

}  // namespace bench
