/*
 * Getting a colour to the terminal takes two steps: a ColorMode is picked from the environment and
 * terminfo values, then append_sgr_color writes a colour's SGR parameters for that mode. The
 * palette modes go through the nearest_* functions, which compare by plain RGB distance. No state
 * is kept here, so the caller passes the mode on every call.
 */
#include "colors.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tui {

namespace {

struct Rgb {
  int r, g, b;
};

// xterm's default values for the first 16 palette entries; terminals differ a little, and
// these are the ones most users see.
constexpr std::array<Rgb, 16> kBasic{{
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
    {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
}};

// The six channel levels of the 256-colour cube.
constexpr std::array<int, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

int distance(Rgb a, Color c) {
  int dr = a.r - c.r, dg = a.g - c.g, db = a.b - c.b;
  return dr * dr + dg * dg + db * db;
}

// Looks at the first count entries of kBasic, so count must not exceed 16. On a tie the lower
// index stays, because only a strictly smaller distance replaces it.
int nearest_basic(Color c, int count) {
  int best = 0;
  int best_distance = std::numeric_limits<int>::max();
  for (int i = 0; i < count; ++i) {
    int d = distance(kBasic[static_cast<std::size_t>(i)], c);
    if (d < best_distance) best = i, best_distance = d;
  }
  return best;
}

// Choosing each channel by itself still finds the nearest cube colour, since the squared distance
// is a sum of one term per channel. A tie keeps the lower level: 115 lies 20 from both 95 and 135
// and gives index 1.
int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[static_cast<std::size_t>(i)] - v) <
        std::abs(kCubeLevels[static_cast<std::size_t>(best)] - v)) {
      best = i;
    }
  }
  return best;
}

void append_int(std::string& out, int v) { out += std::to_string(v); }

}  // namespace

ColorMode detect_color_mode(const char* colorterm, int rgb_flag, int colors) {
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
    return ColorMode::TrueColor;
  }
  if (rgb_flag > 0) return ColorMode::TrueColor;
  if (colors >= 256) return ColorMode::Palette256;
  if (colors >= 16) return ColorMode::Palette16;
  return ColorMode::Palette8;
}

ColorMode choose_color_mode(const char* no_color, const char* colorterm, int rgb_flag,
                            int colors) {
  if (no_color != nullptr && *no_color != '\0') return ColorMode::None;
  // Has to come before detect_color_mode, which would turn a count of 0 or -1 into Palette8.
  if (colors < 8 && rgb_flag <= 0) return ColorMode::None;
  return detect_color_mode(colorterm, rgb_flag, colors);
}

int nearest_256(Color c) {
  int ri = nearest_level(c.r), gi = nearest_level(c.g), bi = nearest_level(c.b);
  Rgb cube{kCubeLevels[static_cast<std::size_t>(ri)], kCubeLevels[static_cast<std::size_t>(gi)],
           kCubeLevels[static_cast<std::size_t>(bi)]};
  int cube_index = 16 + 36 * ri + 6 * gi + bi;
  // The grey ramp runs 8, 18, ..., 238 at indexes 232..255.
  int average = (c.r + c.g + c.b) / 3;
  // Adding 5 rounds to the nearest step: an average of 100 gives (100 - 8 + 5) / 10 = 9, which is
  // grey 98. For the colour 100,100,100 that beats the cube's 95, so the result is 232 + 9 = 241.
  int grey_step = average < 8 ? 0 : (average > 238 ? 23 : (average - 8 + 5) / 10);
  int grey = 8 + 10 * grey_step;
  // On a tie the cube wins.
  if (distance({grey, grey, grey}, c) < distance(cube, c)) return 232 + grey_step;
  return cube_index;
}

int nearest_16(Color c) { return nearest_basic(c, 16); }
int nearest_8(Color c) { return nearest_basic(c, 8); }

void append_sgr_color(std::string& out, Color c, bool foreground, ColorMode mode) {
  if (c.kind == Color::Kind::Default || mode == ColorMode::None) {
    out += foreground ? "39" : "49";
    return;
  }
  switch (mode) {
    case ColorMode::TrueColor:
      out += foreground ? "38;2;" : "48;2;";
      append_int(out, c.r);
      out += ';';
      append_int(out, c.g);
      out += ';';
      append_int(out, c.b);
      return;
    case ColorMode::Palette256:
      out += foreground ? "38;5;" : "48;5;";
      append_int(out, nearest_256(c));
      return;
    case ColorMode::Palette16: {
      int i = nearest_16(c);
      // Bright colours have codes of their own (90-97, 100-107) rather than bold tricks.
      if (i >= 8) {
        // Pure red is entry 9 here, so it becomes 91 as foreground and 101 as background.
        append_int(out, (foreground ? 90 : 100) + i - 8);
      } else {
        append_int(out, (foreground ? 30 : 40) + i);
      }
      return;
    }
    case ColorMode::Palette8:
      append_int(out, (foreground ? 30 : 40) + nearest_8(c));
      return;
    case ColorMode::None:
      return;
  }
}

}  // namespace tui
