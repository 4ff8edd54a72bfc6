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
void* member_at(void* record) {
  return &(static_cast<R*>(record)->*std::get<I>(record_keys::Table<R>::keys).member);
}

template <class R, std::size_t I>
constexpr Field field() {
  constexpr auto& key = std::get<I>(record_keys::Table<R>::keys);
  using M = std::remove_cvref_t<decltype(static_cast<R*>(nullptr)->*key.member)>;
  return {key.name, Shape<M>::kind, Shape<M>::rec, member_at<R, I>};
}

template <class R, std::size_t... I>
constexpr auto fields_of(std::index_sequence<I...>) {
  return std::array<Field, sizeof...(I)>{field<R, I>()...};
}

// The reader's table of a record, in the order of its keys.
template <class R>
constexpr auto kFields = fields_of<R>(
    std::make_index_sequence<std::tuple_size_v<decltype(record_keys::Table<R>::keys)>>());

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
  // Hands, decks and effect lists are short; start with room for a few.
  if (l->capacity() == 0) l->reserve(4);
  return &l->emplace_back();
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
constexpr RecOps make_ops() {
  return {record_keys::Table<T>::name, kFields<T>, open<T>, clear<T>, item<T>, reserve<T>,
          finish<T>, clear_list<T>};
}

// Indexed by Rec.
const RecOps kOps[] = {
    make_ops<SessionCommandResult>(),
    make_ops<SessionCommand>(),
    make_ops<Command>(),
    make_ops<CommandResult>(),
    make_ops<GameView>(),
    make_ops<Board>(),
    make_ops<Player>(),
    make_ops<Deck>(),
    make_ops<Card>(),
    make_ops<Effect>(),
};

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

const RecOps& ops(Rec rec) { return kOps[static_cast<std::size_t>(rec)]; }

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
