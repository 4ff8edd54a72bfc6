// What the reader fills for each key of each record: the field tables of the JSON reader,
// type-erased so that one handler fills every record.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vesk::json_fields {

// The JSON value a field takes.
enum class Kind {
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

enum class Rec {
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
  Rec rec;                 // the record of an Object, or the item record of a List or Row
  void* (*at)(void* rec);  // the field inside a record of its table
};

// The operations on one record type, behind its Rec code.
struct RecOps {
  std::string_view name;
  std::span<const Field> fields;
  void* (*open)(void* ref);                           // makes the Ref present, returns the record
  void (*clear)(void* ref);                           // makes the Ref absent
  void* (*item)(void* list, std::size_t index);       // the Ref at index, appended if new
  void (*finish)(void* list, std::size_t count);      // present, and cut to count items
  void (*clear_list)(void* list);                     // makes the List absent
};

const RecOps& ops(Rec rec);

// The field a key names: an exact match first, then one without regard to letter case
// (Unicode simple folding). nullptr for a key the record does not know.
const Field* find_field(Rec rec, std::string_view key);

}  // namespace vesk::json_fields
