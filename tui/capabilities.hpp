// What the terminal can show, for the renderer: read from its terminfo entry, the
// environment (TERM, COLORTERM, NO_COLOR) and the character set of the user's locale.
#pragma once

#include <string>
#include <string_view>

#include "renderer.hpp"

namespace tui {

// The options for the terminal whose terminfo entry is the current one (setupterm has run
// and cur_term is still set): colours (choose_color_mode, with COLORTERM and NO_COLOR),
// erasing ("ech", "el", "bce"), and the character set with the line-drawing strings
// ("acsc", "smacs", "rmacs", "enacs").
RendererOptions renderer_options_from_terminfo();

// The same for the terminal type in TERM, without a terminal at hand: its entry is loaded,
// read and let go again (whatever entry was current stays so). An error text when TERM is
// unset or has no entry. Like all of terminfo, for one thread at a time.
std::string read_renderer_options(RendererOptions& out);

// The character set of the locale that LC_ALL, LC_CTYPE and LANG name, as setlocale(LC_CTYPE,
// "") would make it, without changing the process's own locale. A locale named but not
// installed counts by the character set in its name ("en_US.UTF-8"): the terminal follows
// the name, whatever this machine has.
Charset locale_charset();
// The set a codeset name stands for ("UTF-8", "utf8", "ISO-8859-1", "ANSI_X3.4-1968"...).
Charset charset_named(std::string_view codeset);

}  // namespace tui
