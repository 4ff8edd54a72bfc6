// JSON text may escape half of a UTF-16 surrogate pair on its own ("\ud800"): well-formed
// JSON, but Boost.JSON refuses it. The reader turns each such escape into "\ufffd" first,
// as the JSON dialect it reads does when unquoting.
#pragma once

#include <string>
#include <string_view>

namespace vesk::json_surrogates {

// False, and out untouched, when the text has no lone surrogate escape; otherwise true, with
// out set to the text with each one replaced (same length, so offsets stay the same).
bool mend(std::string_view json, std::string& out);

}  // namespace vesk::json_surrogates
