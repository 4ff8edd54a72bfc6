// The server's messages as the session tests send them, and a look into what the client wrote.
#pragma once

#include <optional>
#include <string>

#include <boost/json.hpp>

namespace wire {

inline const std::string kMatch = "5c1e0a2b-3d4f-4a6b-8c7d-9e0f1a2b3c4d";
inline const std::string kNil = "00000000-0000-0000-0000-000000000000";

inline std::string result_json(const std::string& result, const std::string& match = kNil) {
  return R"({"player_id":"11111111-1111-1111-1111-111111111111","match_id":")" + match +
         R"(","result":")" + result + R"("})";
}

// An object, or an empty one when the text is missing or not an object.
inline boost::json::object parse(const std::optional<std::string>& text) {
  if (!text) return {};
  boost::system::error_code ec;
  auto v = boost::json::parse(*text, ec);
  return !ec && v.is_object() ? v.as_object() : boost::json::object{};
}

inline std::string str(const boost::json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<missing>");
}

// The "command" of a message the client wrote, "<missing>" when there is none.
inline std::string command_of(const std::optional<std::string>& text) {
  return str(parse(text), "command");
}

}  // namespace wire
