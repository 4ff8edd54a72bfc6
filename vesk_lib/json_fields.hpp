// What the reader fills for each key of each record: the key tables of record_keys.hpp,
// type-erased so that one handler fills every record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vesk::json_fields {

// Deep enough for any record, and for the nesting a peer may put in a debug value or in keys
// the records do not know; the message's own object counts as the first level.
inline constexpr std::size_t kMaxDepth = 10000;

// The JSON value a field takes.
enum class Kind : std::uint8_t {
  Int,     // std::int64_t
  Bool,    // bool
  Text,    // std::string
  Id,      // Uuid
  Any,     // std::shared_ptr<const boost::json::value>
  Object,  // Ref<record>
  List,    // List<Ref<record>>
  Row,     // std::array<Ref<Card>, 4>
  Skip,    // no field: the value is read and dropped
};

enum class Rec : std::uint8_t {
  SessionCommandResult,
  SessionCommand,
  Command,
  CommandResult,
  GameView,
  Board,
  Player,
  Deck,
  Card,
  Effect,
};

struct Field {
  std::string_view key;
  Kind kind;
  Rec rec;               // the record of an Object, or the item record of a List or Row
  std::uint32_t offset;  // of the member, in bytes from the start of a record of its table

  void* in(void* record) const { return static_cast<char*>(record) + offset; }
};

// The operations on one record type, behind its Rec code.
struct RecOps {
  std::string_view name;
  std::span<const Field> fields;
  void* (*open)(void* ref);                           // makes the Ref present, returns the record
  void (*clear)(void* ref);                           // makes the Ref absent
  void* (*item)(void* list, std::size_t index);       // the Ref at index, appended if new
  void* (*open_item)(void* list, std::size_t index);  // item, then open: the record there
  void (*reserve)(void* list, std::size_t count);     // present, with room for count items
  void (*finish)(void* list, std::size_t count);      // present, and cut to count items
  void (*clear_list)(void* list);                     // makes the List absent
};

// Indexed by Rec.
extern const RecOps kRecOps[10];
inline const RecOps& ops(Rec rec) { return kRecOps[static_cast<std::size_t>(rec)]; }

// The field a key names: an exact match first, then one without regard to letter case
// (Unicode simple folding). nullptr for a key the record does not know. hint is set past
// the match: keys mostly come in table order, so the reader tries the field there first.
const Field* find_field_anywhere(Rec rec, std::string_view key, std::size_t& hint);

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint32_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The longest key of any table.
inline constexpr std::size_t kMaxKey = 16;

// A table's key against a key read: compared as two overlapping words from either end,
// without a loop or a library call, as every table's key has at most kMaxKey bytes.
inline bool same_key(std::string_view table_key, std::string_view b) {
  const std::size_t n = table_key.size();
  if (n != b.size()) return false;
  const char* p = table_key.data();
  const char* q = b.data();
  if (n >= 8) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}


}  // namespace vesk::json_fields
