// How a Color reaches the terminal: as a 24-bit colour where the terminal takes one, otherwise
// as the nearest colour of its palette; not at all where it shows none, or the user asked
// for none.
#pragma once

#include <string>

#include "canvas.hpp"

namespace tui {

enum class ColorMode { TrueColor, Palette256, Palette16, Palette8, None };

// colorterm is the COLORTERM variable (null when unset); rgb_flag is terminfo's "RGB"
// boolean (only a value above 0 announces it); colors is terminfo's "colors" number. Never
// None: see choose_color_mode.
ColorMode detect_color_mode(const char* colorterm, int rgb_flag, int colors);

// The mode for a terminal: None when no_color (the NO_COLOR variable, null when unset) is
// not empty, whatever the terminal (the no-color.org convention), or when terminfo gives it
// no colours (colors below 8, or absent, and no RGB flag), even where COLORTERM, which a
// shell passes on whatever TERM says, claims more; otherwise detect_color_mode's.
ColorMode choose_color_mode(const char* no_color, const char* colorterm, int rgb_flag,
                            int colors);

// Nearest palette index: 16..255 (the 6x6x6 cube and the grey ramp) for 256 colours, 0..15
// for 16 (the xterm defaults), 0..7 for 8.
int nearest_256(Color c);
int nearest_16(Color c);
int nearest_8(Color c);

// Appends the SGR parameters (no CSI, no final "m") that select c as the foreground or the
// background in mode: "38;2;r;g;b", "48;5;n", "31", "101", "39"... (always the default one
// for None).
void append_sgr_color(std::string& out, Color c, bool foreground, ColorMode mode);

}  // namespace tui
