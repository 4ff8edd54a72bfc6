#include "tui/capabilities.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tui/grid.hpp"
#include "tui/input_field.hpp"
#include "tui/text_view.hpp"

namespace tui {
namespace {

// Sets the variables the reader consults for one test and puts back what was there.
class Environment : public testing::Test {
 protected:
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Each of TERM, COLORTERM, NO_COLOR, LC_ALL, LC_CTYPE, LANG: the value, or unset.
  void set(const std::map<std::string, std::optional<std::string>>& values) {
    for (const char* name : {"TERM", "COLORTERM", "NO_COLOR", "LC_ALL", "LC_CTYPE", "LANG"}) {
      if (!saved_.contains(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      }
      auto it = values.find(name);
      if (it != values.end() && it->second)
        ::setenv(name, it->second->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

using Capabilities = Environment;

// vt100 in the C locale, with NO_COLOR as well: no colour, and the line-drawing set as
// vt100's terminfo gives it, its padding left out.
TEST_F(Capabilities, Vt100NoColourCLocale) {
  set({{"TERM", "vt100"}, {"NO_COLOR", "1"}, {"LANG", "C"}});
  RendererOptions o;
  ASSERT_EQ(read_renderer_options(o), "");
  EXPECT_EQ(o.mode, ColorMode::None);
  EXPECT_EQ(o.charset, Charset::Ascii);
  EXPECT_FALSE(o.erase);  // el but no ech
  EXPECT_FALSE(o.erase_uses_background);
  EXPECT_NE(o.line_chars.find("qqrrss"), std::string::npos) << o.line_chars;
  EXPECT_EQ(o.enter_acs, "\x0e");
  EXPECT_EQ(o.exit_acs, "\x0f");
  EXPECT_EQ(o.enable_acs, "\033(B\033)0");
}

TEST_F(Capabilities, ColoursFromTerminfoAndTheEnvironment) {
  struct Case {
    const char* term;
    std::optional<std::string> colorterm, no_color;
    ColorMode mode;
  };
  for (const Case& c : {
           Case{"xterm-256color", "truecolor", std::nullopt, ColorMode::TrueColor},
           Case{"xterm-256color", std::nullopt, std::nullopt, ColorMode::Palette256},
           Case{"xterm-256color", std::nullopt, "", ColorMode::Palette256},  // empty: not set
           Case{"xterm-256color", "truecolor", "1", ColorMode::None},
           Case{"xterm", std::nullopt, std::nullopt, ColorMode::Palette8},
           // No colours in its terminfo: COLORTERM, passed on from elsewhere, does not count.
           Case{"vt100", std::nullopt, std::nullopt, ColorMode::None},
           Case{"vt100", "truecolor", std::nullopt, ColorMode::None},
       }) {
    set({{"TERM", c.term},
         {"COLORTERM", c.colorterm},
         {"NO_COLOR", c.no_color},
         {"LANG", "C.UTF-8"}});
    RendererOptions o;
    ASSERT_EQ(read_renderer_options(o), "") << c.term;
    EXPECT_EQ(o.mode, c.mode) << c.term << " " << c.colorterm.value_or("-") << " "
                              << c.no_color.value_or("-");
  }
}

// In a UTF-8 locale the options are what they were before any of this: no line-drawing
// strings, so the renderer's output cannot change.
TEST_F(Capabilities, Utf8LocaleLeavesLineDrawingOut) {
  set({{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}});
  RendererOptions o;
  ASSERT_EQ(read_renderer_options(o), "");
  EXPECT_EQ(o.charset, Charset::Utf8);
  EXPECT_TRUE(o.erase && o.erase_uses_background);
  EXPECT_EQ(o.line_chars + o.enter_acs + o.exit_acs + o.enable_acs, "");
}

TEST_F(Capabilities, UnknownOrMissingTerm) {
  RendererOptions o;
  set({{"TERM", "no-such-terminal"}});
  EXPECT_EQ(read_renderer_options(o), "terminal: unknown terminal type \"no-such-terminal\"");
  set({});
  EXPECT_EQ(read_renderer_options(o), "terminal: TERM is not set");
}

TEST_F(Capabilities, LocaleCharset) {
  struct Case {
    std::optional<std::string> lc_all, lc_ctype, lang;
    Charset set;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, std::nullopt, Charset::Ascii},
           Case{std::nullopt, std::nullopt, "C", Charset::Ascii},
           Case{std::nullopt, std::nullopt, "C.UTF-8", Charset::Utf8},
           Case{"C", std::nullopt, "C.UTF-8", Charset::Ascii},  // LC_ALL first
           Case{std::nullopt, "C.UTF-8", "C", Charset::Utf8},   // then LC_CTYPE
           Case{"", std::nullopt, "C.UTF-8", Charset::Utf8},    // empty is unset
           // Named but perhaps not installed here: the name's character set counts.
           Case{std::nullopt, std::nullopt, "xx_YY.UTF-8", Charset::Utf8},
           Case{std::nullopt, std::nullopt, "xx_YY.utf8@euro", Charset::Utf8},
           Case{std::nullopt, std::nullopt, "xx_YY.ISO-8859-1", Charset::Latin1},
           Case{std::nullopt, std::nullopt, "xx_YY", Charset::Ascii},
       }) {
    set({{"LC_ALL", c.lc_all}, {"LC_CTYPE", c.lc_ctype}, {"LANG", c.lang}});
    EXPECT_EQ(locale_charset(), c.set) << c.lc_all.value_or("-") << " " << c.lc_ctype.value_or("-")
                                       << " " << c.lang.value_or("-");
  }
  EXPECT_EQ(charset_named("ANSI_X3.4-1968"), Charset::Ascii);
  EXPECT_EQ(charset_named("iso8859-1"), Charset::Latin1);
  EXPECT_EQ(charset_named("ISO-8859-15"), Charset::Ascii);
}

// A small bordered grid as each environment gets it: a focused input field holding text with
// an ellipsis beside a text view, from the options the reader gives.
std::string grid_frame() {
  // On the heap: inlined on the stack, GCC takes the grid's layout for uninitialised.
  auto owned = std::make_unique<Grid>();
  Grid& grid = *owned;
  grid.set_rows({1});
  grid.set_columns({4, 3});
  grid.set_borders(true);
  InputField field;
  field.set_text("ab\u2026");
  TextView view;
  view.set_text("x");
  grid.add_item(&field, 0, 0, 1, 1, 0, 0, true);
  grid.add_item(&view, 0, 1, 1, 1, 0, 0, false);
  grid.set_focused(true);
  Canvas canvas(10, 3);
  grid.draw(canvas, {0, 0, 10, 3});
  RendererOptions o;
  EXPECT_EQ(read_renderer_options(o), "");
  Renderer r(o);
  r.reset_terminal_state();
  return r.frame(canvas);
}

TEST_F(Capabilities, GridFrames) {
  struct Case {
    const char* term;
    const char* no_color;
    const char* lang;
    std::string frame;
  };
  const std::string clear = "\033[m\033[H\033[2J";
  for (const Case& c : {
           // No colours: the focused line in reverse video, the rest the terminal's own.
           Case{"xterm-256color", "1", "C.UTF-8",
                clear + "┌────┬───┐\033[2H│\033[7mab… \033[m│x  │"
                        "\033[3H└────┴───┘\033[2;5H\033[?25h"},
           // Not UTF-8: lines from the line-drawing set (SO and SI switch to it and back),
           // the ellipsis a "?".
           Case{"vt100", "1", "C",
                clear + "\033(B\033)0\x0f\x0elqqqqwqqqk\033[2Hx\033[7m\x0f" "ab? \033[m\x0ex\x0f"
                        "x  \x0ex\033[3Hmqqqqvqqqj\x0f\033[2;5H\033[?25h"},
       }) {
    set({{"TERM", c.term}, {"NO_COLOR", c.no_color}, {"LANG", c.lang}});
    EXPECT_EQ(grid_frame(), c.frame) << c.term << " " << c.lang;
  }
}

}  // namespace
}  // namespace tui
