#include "capabilities.hpp"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

// terminfo's header defines many short macros; nothing below may use those names.
#include <term.h>

namespace tui {

namespace {

// A string capability, "" when the entry lacks it, with its padding ("$<5>") left out: no
// terminal this draws on needs delays, and the renderer writes the bytes as they stand.
std::string terminfo_string(const char* cap) {
  const char* s = tigetstr(cap);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return "";
  std::string out;
  for (std::string_view rest(s); !rest.empty();) {
    if (rest.starts_with("$<")) {
      const std::size_t end = rest.find('>');
      if (end != std::string_view::npos) {
        rest.remove_prefix(end + 1);
        continue;
      }
    }
    out += rest.front();
    rest.remove_prefix(1);
  }
  return out;
}

// The first of the variables that is set and not empty, as the C library picks the locale.
const char* locale_name() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

}  // namespace

Charset charset_named(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (name == "UTF8") return Charset::Utf8;
  if (name == "ISO88591" || name == "LATIN1") return Charset::Latin1;
  return Charset::Ascii;
}

Charset locale_charset() {
  // Read through a locale object of its own: setlocale would change what the whole process's
  // character functions do.
  if (locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    const Charset set = charset_named(::nl_langinfo_l(CODESET, loc));
    ::freelocale(loc);
    return set;
  }
  std::string_view name = locale_name();
  name = name.substr(0, name.find('@'));  // a modifier: "de_DE.ISO-8859-15@euro"
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? Charset::Ascii : charset_named(name.substr(dot + 1));
}

RendererOptions renderer_options_from_terminfo() {
  RendererOptions o;
  o.mode = choose_color_mode(std::getenv("NO_COLOR"), std::getenv("COLORTERM"), tigetflag("RGB"),
                             tigetnum("colors"));
  o.erase = !terminfo_string("ech").empty() && !terminfo_string("el").empty();
  o.erase_uses_background = tigetflag("bce") > 0;
  o.charset = locale_charset();
  if (o.charset != Charset::Utf8) {
    o.line_chars = terminfo_string("acsc");
    o.enter_acs = terminfo_string("smacs");
    o.exit_acs = terminfo_string("rmacs");
    o.enable_acs = terminfo_string("enacs");
  }
  return o;
}

std::string read_renderer_options(RendererOptions& out) {
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return "terminal: TERM is not set";
  TERMINAL* current = cur_term;
  int err = 0;
  if (setupterm(term, STDERR_FILENO, &err) != 0) {
    set_curterm(current);
    return "terminal: unknown terminal type \"" + std::string(term) + "\"";
  }
  out = renderer_options_from_terminfo();
  del_curterm(set_curterm(current));
  return "";
}

}  // namespace tui
