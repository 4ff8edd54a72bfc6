#include "vesk_lib/json_fields.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "vesk_lib/record_keys.hpp"
#include "vesk_lib/utf8.hpp"

namespace vesk::json_fields {
namespace {

template <class T>
constexpr Rec rec_of() {
  if constexpr (std::is_same_v<T, SessionCommandResult>) return Rec::SessionCommandResult;
  else if constexpr (std::is_same_v<T, SessionCommand>) return Rec::SessionCommand;
  else if constexpr (std::is_same_v<T, Command>) return Rec::Command;
  else if constexpr (std::is_same_v<T, CommandResult>) return Rec::CommandResult;
  else if constexpr (std::is_same_v<T, GameView>) return Rec::GameView;
  else if constexpr (std::is_same_v<T, Board>) return Rec::Board;
  else if constexpr (std::is_same_v<T, Player>) return Rec::Player;
  else if constexpr (std::is_same_v<T, Deck>) return Rec::Deck;
  else if constexpr (std::is_same_v<T, Card>) return Rec::Card;
  else {
    static_assert(std::is_same_v<T, Effect>, "a record without a Rec code");
    return Rec::Effect;
  }
}

// The JSON value a member type takes, and the record it holds, if any.
template <class M>
struct Shape;
// A value that holds no record; its rec only fills the slot.
template <Kind K>
struct Leaf {
  static constexpr Kind kind = K;
  static constexpr Rec rec = Rec::Card;
};
template <>
struct Shape<std::int64_t> : Leaf<Kind::Int> {};
template <>
struct Shape<bool> : Leaf<Kind::Bool> {};
template <>
struct Shape<std::string> : Leaf<Kind::Text> {};
template <>
struct Shape<Uuid> : Leaf<Kind::Id> {};
template <>
struct Shape<std::shared_ptr<const boost::json::value>> : Leaf<Kind::Any> {};
template <class T>
struct Shape<Ref<T>> {
  static constexpr Kind kind = Kind::Object;
  static constexpr Rec rec = rec_of<T>();
};
template <class T>
struct Shape<List<Ref<T>>> {
  static constexpr Kind kind = Kind::List;
  static constexpr Rec rec = rec_of<T>();
};
template <>
struct Shape<std::array<Ref<Card>, 4>> {
  static constexpr Kind kind = Kind::Row;
  static constexpr Rec rec = Rec::Card;
};

template <class R, std::size_t I>
Field field(const R& blank) {
  constexpr auto& key = std::get<I>(record_keys::Table<R>::keys);
  static_assert(key.name.size() <= kMaxKey, "a key longer than same_key compares");
  using M = std::remove_cvref_t<decltype(blank.*key.member)>;
  const auto at = reinterpret_cast<const char*>(&(blank.*key.member)) -
                  reinterpret_cast<const char*>(&blank);
  return {key.name, Shape<M>::kind, Shape<M>::rec, static_cast<std::uint32_t>(at)};
}

// The reader's table of a record, in the order of its keys. Each member's place is measured
// on a blank record: a member pointer gives it only at run time.
template <class R, std::size_t... I>
std::array<Field, sizeof...(I)> fields_of(std::index_sequence<I...>) {
  const R blank{};
  return {field<R, I>(blank)...};
}

template <class R>
auto fields_of() {
  return fields_of<R>(
      std::make_index_sequence<std::tuple_size_v<decltype(record_keys::Table<R>::keys)>>());
}

template <class T>
void* open(void* ref) {
  auto& r = *static_cast<Ref<T>*>(ref);
  // A record met twice is filled again in place, keeping what the second one leaves out.
  if (!r) r.emplace();
  return &*r;
}

template <class T>
void clear(void* ref) {
  static_cast<Ref<T>*>(ref)->reset();
}

// Items are filled in place as well: a list met twice overwrites the first one's items.
template <class T>
void* item(void* list, std::size_t index) {
  auto& l = *static_cast<List<Ref<T>>*>(list);
  if (!l) l.emplace();
  if (index < l->size()) return &(*l)[index];
  // Hands and decks are short, effect lists shorter; start with room for a few.
  if (l->capacity() == 0) l->reserve(std::is_same_v<T, Card> ? 8 : 2);
  return &l->emplace_back();
}

template <class T>
void* open_item(void* list, std::size_t index) {
  return open<T>(item<T>(list, index));
}

template <class T>
void reserve(void* list, std::size_t count) {
  auto& l = *static_cast<List<Ref<T>>*>(list);
  if (!l) l.emplace();
  l->reserve(count);
}

// Items of the wrong type were never made: the list then holds fewer than count, and the
// read fails anyway.
template <class T>
void finish(void* list, std::size_t count) {
  auto& l = *static_cast<List<Ref<T>>*>(list);
  if (!l) l.emplace();
  if (l->size() > count) l->resize(count);
}

template <class T>
void clear_list(void* list) {
  static_cast<List<Ref<T>>*>(list)->reset();
}

template <class T>
constexpr RecOps make_ops(std::span<const Field> fields) {
  return {record_keys::Table<T>::name, fields, open<T>, clear<T>, item<T>, open_item<T>,
          reserve<T>, finish<T>, clear_list<T>};
}

// Made in this order before main, as variables of one file are; nothing reads a record
// before main.
const auto kSessionCommandResultFields = fields_of<SessionCommandResult>();
const auto kSessionCommandFields = fields_of<SessionCommand>();
const auto kCommandFields = fields_of<Command>();
const auto kCommandResultFields = fields_of<CommandResult>();
const auto kGameViewFields = fields_of<GameView>();
const auto kBoardFields = fields_of<Board>();
const auto kPlayerFields = fields_of<Player>();
const auto kDeckFields = fields_of<Deck>();
const auto kCardFields = fields_of<Card>();
const auto kEffectFields = fields_of<Effect>();


char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Field keys are ASCII, and the only non-ASCII characters that fold onto ASCII letters are
// U+212A KELVIN SIGN (k) and U+017F LATIN SMALL LETTER LONG S (s).
bool equal_folded(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (char want : name) {
    if (i >= key.size()) return false;
    char got = key[i];
    if (static_cast<unsigned char>(got) < 0x80) {
      ++i;
    } else {
      utf8::Decoded d = utf8::decode(key.substr(i));
      if (d.rune == 0x212a)
        got = 'k';
      else if (d.rune == 0x17f)
        got = 's';
      else
        return false;
      i += d.width;
    }
    if (lower(got) != lower(want)) return false;
  }
  return i == key.size();
}

}  // namespace

const RecOps kRecOps[10] = {
    make_ops<SessionCommandResult>(kSessionCommandResultFields),
    make_ops<SessionCommand>(kSessionCommandFields),
    make_ops<Command>(kCommandFields),
    make_ops<CommandResult>(kCommandResultFields),
    make_ops<GameView>(kGameViewFields),
    make_ops<Board>(kBoardFields),
    make_ops<Player>(kPlayerFields),
    make_ops<Deck>(kDeckFields),
    make_ops<Card>(kCardFields),
    make_ops<Effect>(kEffectFields),
};

const Field* find_field_anywhere(Rec rec, std::string_view key, std::size_t& hint) {
  const auto& fields = ops(rec).fields;
  auto found = [&](std::size_t i) {
    hint = i + 1;
    return &fields[i];
  };
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (same_key(fields[i].key, key)) return found(i);
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (equal_folded(key, fields[i].key)) return found(i);
  return nullptr;
}

}  // namespace vesk::json_fields
