// bot_strength: how often each player beats another over whole games played in process with
// the server's rules, each side deciding only from the view the server would send it. Sides
// alternate from game to game; game i of every pairing is dealt from seed i, so a run repeats.
//   bot_strength [-games N] [-from I] [-seeds I,J,...] [-threads N] [-pairs A-B,C-D,...] [-lost]
// (-from: the first game's index, for more games beside a run already made; -seeds: just those
// games, to replay the ones a run lost; -lost: after the table, each pairing's games A lost, by
// index and A's side, in the form -seeds takes)
// prints one markdown table: A's wins, the first mover's (Sentinal's) wins, the turns a game
// lasted, and the time a hard move took: every move (most are free moves, made at once) and
// the moves it searched for. STRENGTH_TRACE=I prints game I of each pairing move by move on
// standard error, STRENGTH_LOSSES=1 names every game A lost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "players.hpp"
#include "server/game.hpp"

namespace {

using namespace vesk::server;
using vesk::GameView;
using Clock = std::chrono::steady_clock;

struct Pairing {
  std::string a, b;
  const char* target = "";
  std::vector<int> a_won, sentinal_won;  // per game: 1 or 0
  std::vector<std::uint64_t> lost;  // the games A lost, by index
  std::vector<long> turns;
  std::vector<double> hard_ms;  // every move of a hard player, either side
  std::vector<double> searched_ms;  // those it played games out for
  std::mutex mutex;
};

struct GameResult {
  bool a_won = false;
  bool sentinal_won = false;
  long turns = 0;
  std::vector<double> hard_ms;
  std::vector<double> searched_ms;
};

GameResult play_game(const Pairing& pairing, std::uint64_t index) {
  Game game;
  Rng deal(index + 1);
  start_game(game, deal);
  bool a_is_sentinal = index % 2 == 0;
  auto a = strength::make_player(pairing.a, 1000 + index * 2);
  auto b = strength::make_player(pairing.b, 1001 + index * 2);
  strength::Player* by_side[2] = {a_is_sentinal ? a.get() : b.get(), a_is_sentinal ? b.get() : a.get()};
  bool timed[2] = {(a_is_sentinal ? pairing.a : pairing.b) == "hard", (a_is_sentinal ? pairing.b : pairing.a) == "hard"};
  GameResult result;
  // Far above any real game: a player whose every action is refused would otherwise spin.
  for (int step = 0; step < 100'000 && game.status == kRunning; ++step) {
    Side side = game.turn;
    GameView view = view_of(game, side);
    auto started = Clock::now();
    std::string action = by_side[side - 1]->move(view);
    if (timed[side - 1]) {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      result.hard_ms.push_back(ms);
      if (by_side[side - 1]->why.find(" playouts") != std::string::npos) result.searched_ms.push_back(ms);
    }
    if (std::getenv("STRENGTH_TRACE") && std::stoul(std::getenv("STRENGTH_TRACE")) == index)
      std::fprintf(stderr, "t%ld %s %s L%ld/%ld  %s\n", static_cast<long>(game.counters.turns), side == 1 ? "S" : "C",
                   action.c_str(), static_cast<long>(game.seat(1).life), static_cast<long>(game.seat(2).life),
                   by_side[side - 1]->why.c_str());
    if (!apply_action(game, side, action)) end_turn(game);
  }
  if (std::getenv("STRENGTH_TRACE") && std::stoul(std::getenv("STRENGTH_TRACE")) == index)
    for (Side s : {kSentinal, kScourge}) {
      std::string line;
      for (const auto& c : game.seat(s).board) line += c ? std::to_string(c->Type) + "/" + std::to_string(c->Power) + " " : "_ ";
      std::fprintf(stderr, "%s board %s hand %zu deck %zu\n", s == 1 ? "S" : "C", line.c_str(), game.seat(s).hand.size(), game.seat(s).deck.size());
    }
  result.sentinal_won = game.status == kSentinalWon;
  result.a_won = result.sentinal_won == a_is_sentinal;
  result.turns = game.counters.turns;
  return result;
}

double percent(const std::vector<int>& v) {
  long sum = 0;
  for (int x : v) sum += x;
  return v.empty() ? 0.0 : 100.0 * static_cast<double>(sum) / static_cast<double>(v.size());
}

template <class T>
double quantile(std::vector<T> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

std::vector<std::pair<std::string, std::string>> parse_pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t dash = item.find('-');
    if (dash != std::string::npos) out.emplace_back(item.substr(0, dash), item.substr(dash + 1));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// "3,17,40": false for anything but indices and commas.
bool parse_seeds(const std::string& text, std::vector<std::uint64_t>& out) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, comma - start);
    if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) return false;
    out.push_back(std::stoull(item));
    start = comma + 1;
  }
  return !out.empty();
}

const char* target_of(const std::string& a, const std::string& b) {
  if (a == "hard" && b == "normal") return ">= 70 %";
  if (a == "hard" && b == "wall") return ">= 95 %";
  if (a == "hard" && b == "random") return ">= 99 %";
  if (a == "normal" && b == "wall") return ">= 90 %";
  if (a == "normal" && b == "random") return ">= 95 %";
  if (a == "normal" && b == "easy") return "> 50 %";
  return "-";
}

}  // namespace

int main(int argc, char** argv) {
  int games = 400;
  int threads = 4;
  int from = 0;
  std::vector<std::uint64_t> seeds;
  bool list_lost = false;
  std::string pairs = "hard-normal,hard-wall,hard-random,normal-wall,normal-random,normal-easy,easy-random,easy-wall,"
                      "random-random,normal-normal,hard-hard";
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    if (name == "-lost") {
      list_lost = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) name = "";
    if (name == "-games") games = std::stoi(argv[i + 1]);
    else if (name == "-threads") threads = std::stoi(argv[i + 1]);
    else if (name == "-from") from = std::stoi(argv[i + 1]);
    else if (name == "-pairs") pairs = argv[i + 1];
    else if (name == "-seeds" && parse_seeds(argv[i + 1], seeds)) continue;
    else {
      std::fprintf(stderr, "usage: %s [-games N] [-from I] [-seeds I,J,...] [-threads N] [-pairs A-B,...] [-lost]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<std::unique_ptr<Pairing>> pairings;
  for (auto& [a, b] : parse_pairs(pairs)) {
    if (!strength::make_player(a, 0) || !strength::make_player(b, 0)) {
      std::fprintf(stderr, "unknown player in %s-%s\n", a.c_str(), b.c_str());
      return 2;
    }
    auto p = std::make_unique<Pairing>();
    p->a = a;
    p->b = b;
    p->target = target_of(a, b);
    pairings.push_back(std::move(p));
  }
  if (seeds.empty())
    for (int i = 0; i < games; ++i) seeds.push_back(static_cast<std::uint64_t>(from + i));
  games = static_cast<int>(seeds.size());
  std::atomic<long> next{0};
  const long total = static_cast<long>(pairings.size()) * games;
  auto work = [&] {
    for (long task; (task = next++) < total;) {
      Pairing& p = *pairings[static_cast<std::size_t>(task / games)];
      std::uint64_t index = seeds[static_cast<std::size_t>(task % games)];
      GameResult r = play_game(p, index);
      std::lock_guard lock(p.mutex);
      if (!r.a_won) p.lost.push_back(index);
      if (!r.a_won && std::getenv("STRENGTH_LOSSES"))
        std::fprintf(stderr, "%s lost game %llu to %s\n", p.a.c_str(), static_cast<unsigned long long>(index),
                     p.b.c_str());
      p.a_won.push_back(r.a_won);
      p.sentinal_won.push_back(r.sentinal_won);
      p.turns.push_back(r.turns);
      p.hard_ms.insert(p.hard_ms.end(), r.hard_ms.begin(), r.hard_ms.end());
      p.searched_ms.insert(p.searched_ms.end(), r.searched_ms.begin(), r.searched_ms.end());
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  std::printf("| A | B | games | A wins | target | Sentinal wins | turns (median) | hard move: median / p99 / max | searched: median / p99 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& p : pairings) {
    std::string times = "-", searched = "-";
    if (!p->hard_ms.empty()) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%.1f / %.1f / %.1f ms", quantile(p->hard_ms, 0.5), quantile(p->hard_ms, 0.99),
                    quantile(p->hard_ms, 1.0));
      times = buf;
      std::snprintf(buf, sizeof buf, "%.1f / %.1f ms", quantile(p->searched_ms, 0.5), quantile(p->searched_ms, 0.99));
      searched = buf;
    }
    std::printf("| %s | %s | %zu | %.1f %% | %s | %.1f %% | %.0f | %s | %s |\n", p->a.c_str(), p->b.c_str(),
                p->a_won.size(), percent(p->a_won), p->target, percent(p->sentinal_won), quantile(p->turns, 0.5),
                times.c_str(), searched.c_str());
  }
  if (list_lost)
    for (auto& p : pairings) {
      std::sort(p->lost.begin(), p->lost.end());
      std::string indices, sides;
      for (std::uint64_t index : p->lost) {
        indices += (indices.empty() ? "" : ",") + std::to_string(index);
        sides += std::string(sides.empty() ? "" : ",") + (index % 2 == 0 ? "S" : "C");
      }
      std::printf("\n%s lost to %s (%zu): -seeds %s\n  %s as (S Sentinal, C Scourge): %s\n", p->a.c_str(),
                  p->b.c_str(), p->lost.size(), indices.empty() ? "-" : indices.c_str(), p->a.c_str(),
                  sides.empty() ? "-" : sides.c_str());
    }
  return 0;
}
