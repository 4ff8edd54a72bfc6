#include "vesk_lib/json_write.hpp"

#include <charconv>
#include <cstring>
#include <tuple>

#include "vesk_lib/record_keys.hpp"

namespace vesk::json_write {
namespace {

void integer(Sink& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(res.ptr - buf));
}

void boolean(Sink& out, bool v) { out += v ? "true" : "false"; }

void uuid(Sink& out, const Uuid& id) {
  char* p = out.reserve(38);
  p[0] = '"';
  id.write_to(p + 1);
  p[37] = '"';
  out.commit(p + 38);
}

template <class R>
void record(Sink& out, const R& r);

void value(Sink& out, std::int64_t v) { integer(out, v); }
void value(Sink& out, bool v) { boolean(out, v); }
void value(Sink& out, const std::string& v) { string(out, v); }
void value(Sink& out, const Uuid& v) { uuid(out, v); }

void value(Sink& out, const std::shared_ptr<const boost::json::value>& v) {
  if (v)
    any(out, *v);
  else
    out += "null";
}

// An absent reference is written as null.
template <class T>
void value(Sink& out, const Ref<T>& item) {
  if (item)
    record(out, *item);
  else
    out += "null";
}

// An absent list is written as null, an empty one as [].
template <class T>
void value(Sink& out, const List<Ref<T>>& items) {
  if (!items) {
    out += "null";
    return;
  }
  out += '[';
  bool first = true;
  for (const auto& item : *items) {
    if (!first) out += ',';
    first = false;
    value(out, item);
  }
  out += ']';
}

void value(Sink& out, const std::array<Ref<Card>, 4>& slots) {
  out += '[';
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) out += ',';
    value(out, slots[i]);
  }
  out += ']';
}

// The key with the "{" or "," before it and the ":" after it, in one piece. Inlined, as
// are the members and records, so that each key's length is a constant where it is copied.
[[gnu::always_inline]] inline void key(Sink& out, char& before, std::string_view name) {
  char* p = out.reserve(name.size() + 4);
  *p++ = before;
  *p++ = '"';
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '"';
  *p++ = ':';
  out.commit(p);
  before = ',';
}

template <class R, class M, bool Omit>
[[gnu::always_inline]] inline void member(Sink& out, const R& r, const record_keys::Key<R, M, Omit>& k, char& before) {
  const M& v = r.*k.member;
  if constexpr (Omit)
    if (!v) return;
  key(out, before, k.name);
  value(out, v);
}

// Keys in table order; before is "{" until the first key is written.
template <class R>
void record(Sink& out, const R& r) {
  char before = '{';
  std::apply([&](const auto&... k) { (member(out, r, k, before), ...); },
             record_keys::Table<R>::keys);
  if (before == '{') out += '{';
  out += '}';
}

}  // namespace

}  // namespace vesk::json_write

namespace vesk {

void write_json(std::string& text, const SessionCommand& c) {
  json_write::Sink out(text);
  json_write::record(out, c);
  out += '\n';
  out.finish();
}

void write_json(std::string& text, const SessionCommandResult& r) {
  json_write::Sink out(text);
  json_write::record(out, r);
  out += '\n';
  out.finish();
}

std::string to_json(const SessionCommand& command) {
  std::string out;
  write_json(out, command);
  return out;
}

std::string to_json(const SessionCommandResult& result) {
  std::string out;
  write_json(out, result);
  return out;
}

}  // namespace vesk
