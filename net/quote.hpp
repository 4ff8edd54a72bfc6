// Text in double quotation marks with backslash escapes, so that a value from the command
// line or the network can be shown in an error text without reaching the terminal raw.
#pragma once

#include <string>
#include <string_view>

namespace net {

// Printable characters stay; quotes and backslashes are escaped; \a \b \f \n \r \t \v have
// their short forms; other control characters and bytes that are not valid UTF-8 become
// \xNN, and C1 controls \u00NN.
std::string quote(std::string_view text);

}  // namespace net
