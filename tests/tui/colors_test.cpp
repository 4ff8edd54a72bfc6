/*
 * Checks how the colour depth is picked from environment and terminfo values, and how a colour
 * then becomes SGR parameters at that depth. The values are passed in as plain arguments, so the
 * results do not depend on the terminal the tests run in. Each test walks a local table and
 * streams the row's inputs into the failure message, which is what tells the rows apart when one
 * fails.
 */
#include "tui/colors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tui {
namespace {

TEST(ColorMode, Detection) {
  struct Case {
    const char* colorterm;
    int rgb;
    int colors;
    ColorMode mode;
  };
  // COLORTERM counts only when it holds one of the two known words: "yes" falls through to the
  // colour count. The count is matched downwards, so 88 is too few for the 256 palette and gets
  // the 16 one.
  for (Case c : {
           Case{"truecolor", -1, 8, ColorMode::TrueColor},
           Case{"24bit", -1, 256, ColorMode::TrueColor},
           Case{nullptr, 1, 256, ColorMode::TrueColor},
           Case{"", 0, 256, ColorMode::Palette256},  // RGB present but false
           Case{nullptr, -1, 256, ColorMode::Palette256},  // RGB absent
           Case{"yes", -1, 88, ColorMode::Palette16},
           Case{nullptr, -1, 16, ColorMode::Palette16},
           Case{nullptr, -1, 8, ColorMode::Palette8},
           Case{nullptr, -1, -1, ColorMode::Palette8},
       }) {
    EXPECT_EQ(detect_color_mode(c.colorterm, c.rgb, c.colors), c.mode)
        << (c.colorterm ? c.colorterm : "(unset)") << " " << c.rgb << " " << c.colors;
  }
}

// NO_COLOR set and not empty wins on any terminal; a terminfo entry without colours wins
// over COLORTERM, which a shell passes on whatever TERM says.
TEST(ColorMode, Choice) {
  struct Case {
    const char* no_color;
    const char* colorterm;
    int rgb;
    int colors;
    ColorMode mode;
  };
  // Only emptiness matters for NO_COLOR, so "0" turns colour off just as "1" does. With a count of
  // -1, a true RGB capability still gives TrueColor, while COLORTERM alone does not.
  for (Case c : {
           Case{"1", "truecolor", 1, 256, ColorMode::None},
           Case{"0", nullptr, -1, 8, ColorMode::None},
           Case{"", "truecolor", -1, 256, ColorMode::TrueColor},
           Case{nullptr, "truecolor", -1, -1, ColorMode::None},
           Case{nullptr, nullptr, -1, 2, ColorMode::None},
           Case{nullptr, nullptr, 1, -1, ColorMode::TrueColor},
           Case{nullptr, nullptr, -1, 8, ColorMode::Palette8},
           Case{nullptr, nullptr, -1, 256, ColorMode::Palette256},
       }) {
    EXPECT_EQ(choose_color_mode(c.no_color, c.colorterm, c.rgb, c.colors), c.mode)
        << (c.no_color ? c.no_color : "(unset)") << " " << (c.colorterm ? c.colorterm : "(unset)")
        << " " << c.rgb << " " << c.colors;
  }
  // None still appends a parameter, the default foreground, even for pure red.
  std::string out;
  append_sgr_color(out, Color::rgb(255, 0, 0), true, ColorMode::None);
  EXPECT_EQ(out, "39");
}

// Starts from an empty string for each call because append_sgr_color adds to what is there. The
// result is the bare parameters, without the introducer or the final 'm'.
std::string sgr(Color c, bool fg, ColorMode mode) {
  std::string out;
  append_sgr_color(out, c, fg, mode);
  return out;
}

TEST(ColorSgr, EveryModeAndSide) {
  struct Case {
    Color color;
    bool fg;
    ColorMode mode;
    const char* expected;
  };
  const Color green = Color::rgb(0, 128, 0);
  const Color dark_green = Color::rgb(0, 100, 0);
  // The 256-colour cube has levels 0, 95, 135, 175, 215, 255 and index 16 + 36r + 6g + b. Green
  // 128 is nearest to 135, level 2, so 16 + 12 = 28; green 100 is nearest to 95, level 1, so 22.
  for (Case c : {
           Case{Color{}, true, ColorMode::TrueColor, "39"},
           Case{Color{}, false, ColorMode::Palette8, "49"},
           Case{green, true, ColorMode::TrueColor, "38;2;0;128;0"},
           Case{kWhite, false, ColorMode::TrueColor, "48;2;255;255;255"},
           Case{kBlack, false, ColorMode::Palette256, "48;5;16"},
           Case{kWhite, true, ColorMode::Palette256, "38;5;231"},
           Case{green, false, ColorMode::Palette256, "48;5;28"},
           Case{dark_green, false, ColorMode::Palette256, "48;5;22"},
           Case{Color::rgb(128, 128, 128), true, ColorMode::Palette256, "38;5;244"},
           Case{kWhite, true, ColorMode::Palette16, "97"},
           Case{kBlack, false, ColorMode::Palette16, "40"},
           Case{Color::rgb(250, 10, 10), false, ColorMode::Palette16, "101"},
           Case{green, false, ColorMode::Palette16, "42"},
           Case{kWhite, true, ColorMode::Palette8, "37"},
           Case{Color::rgb(250, 10, 10), false, ColorMode::Palette8, "41"},
       }) {
    EXPECT_EQ(sgr(c.color, c.fg, c.mode), c.expected)
        << int(c.color.r) << "," << int(c.color.g) << "," << int(c.color.b);
  }
}

TEST(ColorPalette, GreysUseTheRampWhenCloser) {
  struct Case {
    Color color;
    int index;
  };
  // The grey ramp holds 8 + 10n at index 232 + n, so 8 gives 232 and 238 gives 255. Grey 95 is
  // cube level 1 on all sides, 16 + 36 + 6 + 1 = 59.
  for (Case c : {Case{Color::rgb(8, 8, 8), 232}, Case{Color::rgb(238, 238, 238), 255},
                 Case{Color::rgb(95, 95, 95), 59},  // exactly on the cube
                 Case{Color::rgb(255, 0, 0), 196}, Case{Color::rgb(0, 0, 0), 16}}) {
    EXPECT_EQ(nearest_256(c.color), c.index) << int(c.color.r);
  }
}

}  // namespace
}  // namespace tui
