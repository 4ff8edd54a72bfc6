// The reader: Boost.JSON's basic_parser drives a handler that fills the records straight
// from the parse events, with a stack of frames saying what the current container fills.
#include <boost/json/basic_parser_impl.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/json/value_stack.hpp>

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "vesk_lib/json_fields.hpp"
#include "vesk_lib/json_list_sizes.hpp"
#include "vesk_lib/json_surrogates.hpp"
#include "vesk_lib/session.hpp"
#include "vesk_lib/stack_room.hpp"
#include "vesk_lib/utf8.hpp"

namespace vesk {
namespace {

using boost::system::error_code;
using boost::json::string_view;
using namespace json_fields;

// Where the value that starts now goes.
struct Slot {
  Kind kind = Kind::Skip;
  Rec rec = Rec::Card;
  bool item = false;            // an item of the list or row that field names
  // For Any: nullptr inside a debug value, the field at its start. For a list item: nullptr,
  // the item being made only for an object or null.
  void* target = nullptr;
  const Field* field = nullptr; // nullptr for the whole message, which is itself the target

  std::string_view name() const { return field ? field->key : std::string_view(); }
};

// Drops the gathered parts of a string, key or number once its value has been used.
struct Forget {
  std::string& parts;
  ~Forget() { parts.clear(); }
};

enum class Frame { Record, List, Row, Skip, Any };

struct Open {
  Frame frame;
  Rec rec;
  void* target;  // the record, list or row being filled
  const Field* field;
  std::size_t count = 0;  // items so far, in a list or row
  std::size_t hint = 0;   // the field the next key most likely names, in a record
  std::span<const Field> fields = {};
};

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Int: return "integer";
    case Kind::Bool: return "boolean";
    case Kind::Text: return "text";
    case Kind::Id: return "UUID";
    case Kind::List: return "list";
    case Kind::Row: return "board row";
    default: return "debug";
  }
}

class Handler {
 public:
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);

  // Made once a thread, on that thread: its stack's floor is that of every read with it.
  Handler(Rec rec, void* top)
      : top_{Kind::Object, rec, false, top, nullptr}, stack_floor_(stack_room::floor()) {}

  // Ready for the next message, keeping the memory of the last one.
  void start(Rec rec, void* top) {
    // Member by member: a slot written whole and then copied stalls on reading it back.
    top_.rec = rec;
    top_.target = top;
    pending_ = Slot{};
    item_ = Slot{};
    stack_.clear();
    part_.clear();
    text_.clear();
    any_target_ = nullptr;
    error_.clear();
    quiet_ = false;
    sizes_.clear();
    next_size_ = 0;
    arrays_ = 0;
    // A long text or deep nesting once met is not kept for ever.
    if (part_.capacity() > kKeep) std::string().swap(part_);
    if (text_.capacity() > kKeep) std::string().swap(text_);
    if (stack_.capacity() > kKeep / sizeof(Open)) stack_.shrink_to_fit();
  }

  // Counted before the parse, for a message long enough to hold a long list.
  void count_lists(std::string_view bytes) {
    if (bytes.size() >= json_list_sizes::kMinMessage) json_list_sizes::count(bytes, sizes_);
  }

  // The field error to report when the value as a whole is well formed; empty if none.
  const std::string& error() const { return error_; }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  bool on_string_part(string_view s, std::size_t, error_code&) { return gather(s); }
  bool on_key_part(string_view s, std::size_t, error_code&) { return gather(s); }
  bool on_number_part(string_view s, error_code&) { return gather(s); }

  // Every handler below starts by returning at once when quiet_: after a UUID error nothing
  // more is filled or reported, and the parser alone reads on to check the syntax.

  bool on_object_begin(error_code& ec);
  bool on_object_end(std::size_t n, error_code& ec);
  bool on_array_begin(error_code& ec);
  bool on_array_end(std::size_t n, error_code& ec);
  bool on_key(string_view s, std::size_t, error_code& ec);
  bool on_string(string_view s, std::size_t, error_code& ec);
  bool on_int64(std::int64_t v, string_view s, error_code& ec);
  bool on_uint64(std::uint64_t v, string_view s, error_code& ec);
  bool on_double(double v, string_view s, error_code& ec);
  bool on_bool(bool v, error_code& ec);
  bool on_null(error_code& ec);

 private:
  bool gather(string_view s) {
    if (quiet_) return true;
    part_.append(s.data(), s.size());
    return true;
  }
  // The whole of a string, key or number whose last part is s; valid until the next value.
  std::string_view whole(string_view s) {
    if (part_.empty()) return {s.data(), s.size()};
    part_.append(s.data(), s.size());
    return part_;
  }
  // The whole text of a string or key with each invalid UTF-8 byte replaced by U+FFFD.
  std::string_view sanitized(std::string_view all);
  // Most values are fields of a record, named by the key just read. The slot is valid until
  // the next call; handed out by reference, as a copy costs more than using it.
  const Slot& next() {
    if (in_record()) return pending_;
    return next_item();
  }
  bool in_record() const { return !stack_.empty() && stack_.back().frame == Frame::Record; }
  const Slot& next_item();
  // The Ref a slot fills, made now for an item of a list.
  void* ref_of(const Slot& slot) {
    if (slot.target || !slot.item) return slot.target;
    Open& list = stack_.back();
    return ops(list.rec).item(list.target, list.count - 1);
  }
  // The number of items counted before the parse for the array that opens now, or 0.
  std::size_t counted_items() {
    const std::uint32_t array = arrays_++;
    while (next_size_ < sizes_.size() && sizes_[next_size_].array < array) ++next_size_;
    if (next_size_ == sizes_.size() || sizes_[next_size_].array != array) return 0;
    return sizes_[next_size_].items;
  }
  // Filled in place member by member: a frame built whole and then copied in stalls on
  // reading it back, which cost more than anything else in opening a record.
  void push(Frame frame, const Slot& slot, void* target) {
    push(frame, slot.rec, target, slot.field);
  }
  void push(Frame frame, Rec rec, void* target, const Field* field) {
    stack_.emplace_back();
    Open& open = stack_.back();
    open.frame = frame;
    open.rec = rec;
    open.target = target;
    open.field = field;
  }
  // Fails the parse at a level deeper than the stack allows, before the parser recurses into it.
  bool deeper(error_code& ec) {
    if (stack_room::room_at(__builtin_frame_address(0), stack_floor_)) return true;
    ec = boost::json::error::too_deep;
    return false;
  }
  // A key other than the one the hint names, in parts, or not in a record.
  [[gnu::noinline]] bool other_key(Open& top, string_view s);
  bool open_item();
  [[gnu::noinline]] bool other_int64(std::int64_t v);
  [[gnu::noinline]] bool other_bool(bool v);
  [[gnu::noinline]] bool other_string(string_view s);
  void mismatch(const Slot& slot, std::string_view what);
  void bad_uuid(std::string text);
  boost::json::value_stack& start_any(const Slot& slot);
  void end_any();
  template <class Push>
  void any_scalar(const Slot& slot, Push push);

  Slot top_;
  Slot pending_;  // set by each key of a record
  Slot item_;     // the slot of an item of a list or row, or of a skipped or debug value
  // Records nest eight deep at most; only skipped or debug values go deeper.
  boost::container::small_vector<Open, 12> stack_;
  std::string part_;
  std::string text_;
  std::optional<boost::json::value_stack> any_;
  std::shared_ptr<const boost::json::value>* any_target_ = nullptr;
  std::string error_;
  bool quiet_ = false;
  std::vector<json_list_sizes::Size> sizes_;
  std::size_t next_size_ = 0;
  std::uint32_t arrays_ = 0;  // opened so far in this message
  std::uintptr_t stack_floor_ = 0;  // the deepest a level may open, for this thread's stack

  static constexpr std::size_t kKeep = 64 * 1024;
};

bool ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

std::string_view Handler::sanitized(std::string_view all) {
  if (ascii(all)) return all;
  text_.clear();
  utf8::append_sanitized(text_, all);
  return text_;
}

const Slot& Handler::next_item() {
  if (stack_.empty()) return top_;
  Open& top = stack_.back();
  switch (top.frame) {
    case Frame::Record:
      return pending_;
    case Frame::List:
      ++top.count;
      return item_ = {Kind::Object, top.rec, true, nullptr, top.field};
    case Frame::Row: {
      auto& row = *static_cast<std::array<Ref<Card>, 4>*>(top.target);
      // Items past the fourth are read and dropped.
      if (top.count >= row.size()) return item_ = {};
      return item_ = {Kind::Object, Rec::Card, true, &row[top.count++], top.field};
    }
    case Frame::Any:
      return item_ = {Kind::Any, Rec::Card, false, nullptr, top.field};
    case Frame::Skip:
      break;
  }
  return item_ = {};
}

// A value of the wrong type is dropped and reading goes on, so that a later UUID error or a
// syntax error can still take its place; of several such values the first is reported.
void Handler::mismatch(const Slot& slot, std::string_view what) {
  if (!error_.empty()) return;
  std::string text = "json: cannot unmarshal ";
  text.append(what);
  text += " into ";
  if (!slot.field) {
    text.append(ops(slot.rec).name);
    error_ = std::move(text);
    return;
  }
  text.append(slot.kind == Kind::Object ? ops(slot.rec).name : kind_name(slot.kind));
  text.append(slot.item ? " item of " : " field ");
  text += '"';
  text.append(slot.name());
  text += '"';
  error_ = std::move(text);
}

// A UUID text in none of the four forms ends the filling at once: its error stands, whatever
// came before, unless the value turns out malformed.
void Handler::bad_uuid(std::string text) {
  error_ = std::move(text);
  quiet_ = true;
}

boost::json::value_stack& Handler::start_any(const Slot& slot) {
  if (slot.target) {
    if (!any_) any_.emplace();
    any_->reset();
    any_target_ = static_cast<std::shared_ptr<const boost::json::value>*>(slot.target);
  }
  return *any_;
}

bool has_items(const boost::json::value& v) {
  if (const auto* items = v.if_array()) return !items->empty();
  if (const auto* members = v.if_object()) return !members->empty();
  return false;
}

// Moves the containers out of v, leaving only scalars and empty containers to destroy.
void take_containers(boost::json::value& v, std::vector<boost::json::value>& out) {
  if (auto* items = v.if_array()) {
    for (auto& item : *items)
      if (has_items(item)) out.push_back(std::move(item));
  } else if (auto* members = v.if_object()) {
    for (auto& member : *members)
      if (has_items(member.value())) out.push_back(std::move(member.value()));
  }
}

// A debug value is taken apart level by level when its last holder lets go: destroyed the
// usual way, one nested value after another, a deep one would use a stack frame per level.
void dismantle(const boost::json::value* held) {
  auto* v = const_cast<boost::json::value*>(held);  // made non-const by hold()
  std::vector<boost::json::value> pending;
  take_containers(*v, pending);
  delete v;
  while (!pending.empty()) {
    boost::json::value next = std::move(pending.back());
    pending.pop_back();
    take_containers(next, pending);
  }
}

std::shared_ptr<const boost::json::value> hold(boost::json::value v) {
  return {new boost::json::value(std::move(v)), dismantle};
}

// Called as each value inside a debug value ends; the last one hands it to its field.
void Handler::end_any() {
  if (!stack_.empty() && stack_.back().frame == Frame::Any) return;
  *any_target_ = hold(any_->release());
  // Its stack grows to the longest container met and would keep that size for ever; debug
  // values are rare enough to build a new one for each.
  any_.reset();
}

template <class Push>
void Handler::any_scalar(const Slot& slot, Push push) {
  push(start_any(slot));
  end_any();
}

bool Handler::on_object_begin(error_code& ec) {
  if (!deeper(ec)) return false;
  if (quiet_) return true;
  if (!stack_.empty() && stack_.back().frame == Frame::List) return open_item();
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Object:
      // The whole message is filled in place, never absent.
      push(Frame::Record, slot, !slot.field ? slot.target : ops(slot.rec).open(ref_of(slot)));
      stack_.back().fields = ops(slot.rec).fields;
      return true;
    case Kind::Skip: push(Frame::Skip, slot, nullptr); return true;
    case Kind::Any: start_any(slot); push(Frame::Any, slot, nullptr); return true;
    default:
      mismatch(slot, "object");
      push(Frame::Skip, slot, nullptr);
      return true;
  }
}

// A record in a list, the most common object of all, opened without a slot of its own.
bool Handler::open_item() {
  Open& list = stack_.back();
  const RecOps& items = ops(list.rec);
  void* record = items.open_item(list.target, list.count++);
  push(Frame::Record, list.rec, record, list.field);  // list is not used past this
  stack_.back().fields = items.fields;
  return true;
}

bool Handler::on_object_end(std::size_t n, error_code&) {
  if (quiet_) return true;
  Frame frame = stack_.back().frame;
  stack_.pop_back();
  if (frame == Frame::Any) {
    any_->push_object(n);
    end_any();
  }
  return true;
}

bool Handler::on_array_begin(error_code& ec) {
  if (!deeper(ec)) return false;
  if (quiet_) return true;
  const std::size_t items = counted_items();
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::List:
      if (items) ops(slot.rec).reserve(slot.target, items);
      push(Frame::List, slot, slot.target);
      return true;
    case Kind::Row: push(Frame::Row, slot, slot.target); return true;
    case Kind::Skip: push(Frame::Skip, slot, nullptr); return true;
    case Kind::Any: start_any(slot); push(Frame::Any, slot, nullptr); return true;
    default:
      mismatch(slot, "array");
      push(Frame::Skip, slot, nullptr);
      return true;
  }
}

bool Handler::on_array_end(std::size_t n, error_code&) {
  if (quiet_) return true;
  Open top = stack_.back();
  stack_.pop_back();
  switch (top.frame) {
    case Frame::List: ops(top.rec).finish(top.target, top.count); break;
    case Frame::Row: {
      // A short row leaves its remaining slots absent.
      auto& row = *static_cast<std::array<Ref<Card>, 4>*>(top.target);
      for (std::size_t i = top.count; i < row.size(); ++i) row[i].reset();
      break;
    }
    case Frame::Any: any_->push_array(n); end_any(); break;
    default: break;
  }
  return true;
}

// Most keys come whole, in the order of their record's table: the one the hint names is
// tried first, and the rest of the work is out of line, so that this path needs no frame.
bool Handler::on_key(string_view s, std::size_t, error_code&) {
  if (quiet_) return true;
  Open& top = stack_.back();
  if (top.frame == Frame::Record && part_.empty() && top.hint < top.fields.size()) {
    const Field& f = top.fields[top.hint];
    if (same_key(f.key, {s.data(), s.size()})) {
      ++top.hint;
      // Member by member: a slot built whole and then copied in stalls on reading it back.
      pending_.kind = f.kind;
      pending_.rec = f.rec;
      pending_.item = false;
      pending_.field = &f;
      pending_.target = f.in(top.target);
      return true;
    }
  }
  return other_key(top, s);
}

bool Handler::other_key(Open& top, string_view s) {
  if (top.frame == Frame::Record) {
    const Field* f = find_field_anywhere(top.rec, whole(s), top.hint);
    pending_ = f ? Slot{f->kind, f->rec, false, f->in(top.target), f} : Slot{};
  } else if (top.frame == Frame::Any) {
    any_->push_key(sanitized(whole(s)));
  }
  part_.clear();
  return true;
}

bool Handler::on_string(string_view s, std::size_t, error_code&) {
  if (quiet_) return true;
  // A whole UUID in its usual form for the field just named, the most common string of all.
  if (part_.empty() && in_record() && pending_.kind == Kind::Id &&
      parse_uuid36({s.data(), s.size()}, *static_cast<Uuid*>(pending_.target)))
    return true;
  return other_string(s);
}

bool Handler::other_string(string_view s) {
  Forget forget{part_};
  const std::string_view all = whole(s);
  const Slot& slot = next();
  // A UUID in its usual form is plain ASCII by construction: no need to look for bad bytes.
  if (slot.kind == Kind::Id && parse_uuid36(all, *static_cast<Uuid*>(slot.target))) return true;
  std::string_view text = sanitized(all);
  switch (slot.kind) {
    case Kind::Text: static_cast<std::string*>(slot.target)->assign(text); return true;
    case Kind::Id: {
      auto id = parse_uuid(text);
      if (!id) {
        bad_uuid(id.error());
        return true;
      }
      *static_cast<Uuid*>(slot.target) = *id;
      return true;
    }
    case Kind::Any: any_scalar(slot, [&](auto& st) { st.push_string(text); }); return true;
    case Kind::Skip: return true;
    default: mismatch(slot, "string"); return true;
  }
}

// An integer or a flag for the field a key just named is stored in line; anything else goes
// the general way, out of line.
bool Handler::on_int64(std::int64_t v, string_view, error_code&) {
  if (quiet_) return true;
  part_.clear();
  if (in_record() && pending_.kind == Kind::Int) {
    *static_cast<std::int64_t*>(pending_.target) = v;
    return true;
  }
  return other_int64(v);
}

bool Handler::other_int64(std::int64_t v) {
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Int: *static_cast<std::int64_t*>(slot.target) = v; return true;
    case Kind::Any: any_scalar(slot, [&](auto& st) { st.push_int64(v); }); return true;
    case Kind::Skip: return true;
    default: mismatch(slot, "number"); return true;
  }
}

bool Handler::on_uint64(std::uint64_t v, string_view s, error_code&) {
  if (quiet_) return true;
  Forget forget{part_};
  std::string_view text = whole(s);
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Any: any_scalar(slot, [&](auto& st) { st.push_uint64(v); }); return true;
    case Kind::Skip: return true;
    case Kind::Int: mismatch(slot, "number " + std::string(text)); return true;
    default: mismatch(slot, "number"); return true;
  }
}

bool Handler::on_double(double v, string_view s, error_code&) {
  if (quiet_) return true;
  Forget forget{part_};
  std::string_view text = whole(s);
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Any:
      if (std::isfinite(v)) {
        any_scalar(slot, [&](auto& st) { st.push_double(v); });
        return true;
      }
      mismatch(slot, "number " + std::string(text));
      // Held as null, so that the debug value around it still closes as it should.
      any_scalar(slot, [](auto& st) { st.push_null(); });
      return true;
    case Kind::Skip: return true;
    case Kind::Int: mismatch(slot, "number " + std::string(text)); return true;
    default: mismatch(slot, "number"); return true;
  }
}

bool Handler::on_bool(bool v, error_code&) {
  if (quiet_) return true;
  if (in_record() && pending_.kind == Kind::Bool) {
    *static_cast<bool*>(pending_.target) = v;
    return true;
  }
  return other_bool(v);
}

bool Handler::other_bool(bool v) {
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Bool: *static_cast<bool*>(slot.target) = v; return true;
    case Kind::Any: any_scalar(slot, [&](auto& st) { st.push_bool(v); }); return true;
    case Kind::Skip: return true;
    default: mismatch(slot, "bool"); return true;
  }
}

// null empties references, lists and debug values, and leaves everything else as it is.
bool Handler::on_null(error_code&) {
  if (quiet_) return true;
  const Slot& slot = next();
  switch (slot.kind) {
    case Kind::Object:
      if (slot.field) ops(slot.rec).clear(ref_of(slot));
      break;
    case Kind::List: ops(slot.rec).clear_list(slot.target); break;
    case Kind::Any:
      if (slot.target)
        static_cast<std::shared_ptr<const boost::json::value>*>(slot.target)->reset();
      else
        any_->push_null();
      break;
    default: break;
  }
  return true;
}

boost::json::parse_options parse_options() {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = kMaxDepth;
  return options;
}

template <class T>
Result<T> read(Rec rec, std::string_view bytes) {
  std::string mended;
  if (json_surrogates::mend(bytes, mended)) bytes = mended;
  // Default-initialised, not T{}: that zeroes the whole record, over a kilobyte with its
  // absent references, before the parse fills the little of it a message carries.
  T blank;
  Result<T> result{std::move(blank)};
  // One parser a thread, reset for each message: building one costs more than reading a
  // small message with it.
  thread_local boost::json::basic_parser<Handler> parser(parse_options(), rec, nullptr);
  parser.reset();
  parser.handler().start(rec, &result.value());
  parser.handler().count_lists(bytes);
  error_code ec;
  parser.write_some(false, bytes.data(), bytes.size(), ec);
  // One object returned on both paths, so that it is built in place and never moved.
  // Malformed JSON anywhere in the value outweighs any field error met before it.
  if (ec)
    result = Result<T>::failure(ec.message());
  else if (const std::string& field_error = parser.handler().error(); !field_error.empty())
    result = Result<T>::failure(field_error);
  return result;
}

}  // namespace

Result<SessionCommandResult> read_session_command_result(std::string_view bytes) {
  return read<SessionCommandResult>(Rec::SessionCommandResult, bytes);
}

Result<SessionCommand> read_session_command(std::string_view bytes) {
  return read<SessionCommand>(Rec::SessionCommand, bytes);
}

}  // namespace vesk
