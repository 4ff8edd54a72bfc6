#include "tui/renderer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <string>

namespace tui {
namespace {

const Rect kAll{0, 0, 1000, 1000};
const Color kRed = Color::rgb(255, 0, 0);

RendererOptions truecolor() { return {.mode = ColorMode::TrueColor}; }

// A small screen like the client's: a white line on the default background, then a black
// pane with white text.
Canvas sample() {
  Canvas c(4, 2);
  c.print(0, 0, "ab", kWhite, Color{}, kAll);
  c.fill(Rect{0, 1, 4, 1}, kBlack);
  c.print(1, 1, "x", kWhite, kBlack, kAll);
  return c;
}

TEST(Renderer, FirstFrameClearsThenPaintsWhatDiffersFromTheClear) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  EXPECT_EQ(r.frame(sample()),
            "\033[m\033[H\033[2J"        // default colours, home, clear
            "\033[38;2;255;255;255mab"   // the white text; default background kept
            "\r\n\033[48;2;0;0;0m x  ");  // next line; black pane, white pen kept for "x"
}

TEST(Renderer, UnchangedFrameWritesNothing) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  r.frame(sample());
  EXPECT_EQ(r.frame(sample()), "");
}

TEST(Renderer, UpdateWritesOnlyChangedCells) {
  struct Case {
    const char* name;
    void (*change)(Canvas&);
    const char* expected;
  };
  // The pen after sample()'s first frame is white on black, the cursor past the last column.
  const Case cases[] = {
      {"one_cell", [](Canvas& c) { c.put(2, 1, U'y', kWhite, kBlack, kAll); }, "\033[2;3Hy"},
      {"two_cells_close_together",
       [](Canvas& c) {
         c.put(0, 1, U'p', kWhite, kBlack, kAll);
         c.put(2, 1, U'q', kWhite, kBlack, kAll);
       },
       // The unchanged "x" between them is written again: shorter than a cursor move.
       "\033[2Hpxq"},
      {"colour_change_on_first_row",
       [](Canvas& c) { c.put(1, 0, U'b', kRed, Color{}, kAll); },
       "\033[1;2H\033[38;2;255;0;0;49mb"},
      {"blank_foreground_does_not_count",
       [](Canvas& c) { c.at(3, 1).fg = kRed; },
       ""},
  };
  for (const Case& t : cases) {
    Renderer r(truecolor());
    r.reset_terminal_state();
    r.frame(sample());
    Canvas next = sample();
    t.change(next);
    EXPECT_EQ(r.frame(next), t.expected) << t.name;
  }
}

// Each frame is compared with the one just sent, not with the first: a change already on
// screen is not sent again, and undoing it is sent.
TEST(Renderer, EachFrameIsComparedWithTheLastOneSent) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  r.frame(sample());
  Canvas changed = sample();
  changed.put(2, 1, U'y', kWhite, kBlack, kAll);
  EXPECT_EQ(r.frame(changed), "\033[2;3Hy");
  EXPECT_EQ(r.frame(changed), "");
  EXPECT_EQ(r.frame(sample()), "\033[D ");  // the cursor stands just after the "y"
  EXPECT_EQ(r.frame(sample()), "");
}

TEST(Renderer, ColourStateCarriesAcrossFrames) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  r.frame(sample());
  Canvas next = sample();
  next.put(0, 0, U'r', kRed, Color{}, kAll);
  EXPECT_EQ(r.frame(next), "\033[H\033[38;2;255;0;0;49mr");
  // Still red on default: no colour code for another red cell.
  Canvas again = next;
  again.put(1, 0, U's', kRed, Color{}, kAll);
  EXPECT_EQ(r.frame(again), "s");
}

TEST(Renderer, InvalidateOrResizeRepaintsEverything) {
  for (bool resize : {false, true}) {
    Renderer r(truecolor());
    r.reset_terminal_state();
    r.frame(sample());
    Canvas next = sample();
    if (resize) {
      next.resize(4, 1);
      next.print(0, 0, "ab", kWhite, Color{}, kAll);
    } else {
      r.invalidate();
    }
    std::string out = r.frame(next);
    EXPECT_EQ(out.rfind("\033[m\033[H\033[2J", 0), 0u) << resize;
    EXPECT_NE(out.find("\033[38;2;255;255;255mab"), std::string::npos) << resize;
  }
}

TEST(Renderer, CursorShownOnlyWhenItsStateChanges) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c = sample();
  c.cursor = {2, 1, true};
  EXPECT_EQ(r.frame(c),
            "\033[m\033[H\033[2J\033[38;2;255;255;255mab\r\n\033[48;2;0;0;0m x  "
            "\033[2;3H\033[?25h");  // placed, then shown
  EXPECT_EQ(r.frame(c), "");        // where it was: nothing to do
  c.put(0, 1, U'z', kWhite, kBlack, kAll);
  // Back to the cursor's cell by writing the unchanged "x" again; it stays shown.
  EXPECT_EQ(r.frame(c), "\rzx");
  c.cursor.visible = false;
  EXPECT_EQ(r.frame(c), "\033[?25l");
}

TEST(Renderer, InvalidateForgetsCursorVisibility) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c(2, 1);
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J");
  r.invalidate();
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J\033[?25l");
}

TEST(Renderer, PaletteModesSendNearestColours) {
  struct Case {
    ColorMode mode;
    const char* pen;
  };
  for (Case t : {Case{ColorMode::Palette256, "\033[38;5;196;48;5;16m"},
                 Case{ColorMode::Palette16, "\033[91;40m"},
                 Case{ColorMode::Palette8, "\033[31;40m"}}) {
    Renderer r({.mode = t.mode});
    r.reset_terminal_state();
    Canvas c(1, 1);
    c.put(0, 0, U'x', kRed, kBlack, kAll);
    EXPECT_EQ(r.frame(c), std::string("\033[m\033[H\033[2J") + t.pen + "x") << t.pen;
  }
}

TEST(Renderer, WideCharacterIsWrittenOnceAndAdvancesTwo) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c(4, 1);
  c.print(0, 0, "漢z", kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J\033[38;2;255;255;255m漢z");
  Canvas next(4, 1);
  next.print(0, 0, "ab", kWhite, Color{}, kAll);
  next.print(2, 0, "z", kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(next), "\rab");
}

TEST(Renderer, BrokenWideCellsAreSentAsBlanks) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c(3, 1);
  c.at(0, 0) = Cell{U'x', 0, kWhite, kRed};    // a continuation with no wide character
  c.at(2, 0) = Cell{U'漢', 2, kWhite, kRed};   // no room for its second half
  // The cell between them is the default blank the clear left.
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J\033[48;2;255;0;0m \033[C ");
}

TEST(Renderer, ErasesLongBlankRunsWhenTheTerminalCan) {
  struct Case {
    const char* name;
    RendererOptions options;
    Color bg;
    const char* expected;
  };
  // Row: twelve blanks, then "x", then eight blanks to the end of the line. The pen's
  // foreground stays the default throughout, since blanks never set it.
  const Case cases[] = {
      {"black_with_bce", {.mode = ColorMode::TrueColor, .erase = true, .erase_uses_background = true},
       kBlack, "\033[48;2;0;0;0m\033[12X\033[12Cx\033[K"},
      {"black_without_bce", {.mode = ColorMode::TrueColor, .erase = true}, kBlack,
       "\033[48;2;0;0;0m            x        "},
      {"no_erase_at_all", {.mode = ColorMode::TrueColor}, kBlack,
       "\033[48;2;0;0;0m            x        "},
  };
  for (const Case& t : cases) {
    Renderer r(t.options);
    r.reset_terminal_state();
    Canvas c(21, 1);
    c.fill(Rect{0, 0, 21, 1}, t.bg);
    c.put(12, 0, U'x', Color{}, t.bg, kAll);
    EXPECT_EQ(r.frame(c), std::string("\033[m\033[H\033[2J") + t.expected) << t.name;
  }
}

TEST(Renderer, ErasedRunInAnUpdateCoversOnlyChangedBlanks) {
  RendererOptions options{.mode = ColorMode::TrueColor, .erase = true};
  Renderer r(options);
  r.reset_terminal_state();
  Canvas c(20, 1);
  c.print(0, 0, "abcdefghijklmnopqrst", Color{}, Color{}, kAll);
  r.frame(c);
  Canvas next = c;
  next.fill(Rect{2, 0, 10, 1}, Color{});
  EXPECT_EQ(r.frame(next), "\033[1;3H\033[10X");
  Canvas tail = next;
  tail.fill(Rect{15, 0, 5, 1}, Color{});
  EXPECT_EQ(r.frame(tail), "\033[13C\033[K");  // the erase left the cursor where it began
}

}  // namespace
// The terminal draws marks over the character written before them: they go right after it,
// and the cursor moves on by that character's width alone.
TEST(RendererMarks, WrittenAfterTheirCharacter) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c(4, 1);
  c.put(0, 0, U'e', U"\u0301\u0302", kWhite, Color{}, kAll);
  c.put(1, 0, U'漢', U"\uFE0F", kWhite, Color{}, kAll);
  c.put(3, 0, U'z', kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J\033[38;2;255;255;255me\u0301\u0302漢\uFE0Fz");
  // Marks alone changing repaint their cell; a cell that had marks is written without them.
  Canvas next = c;
  next.put(0, 0, U'e', U"\u0301", kWhite, Color{}, kAll);
  next.put(3, 0, U'z', U"\u0308", kWhite, Color{}, kAll);
  // (The first frame ended in the last column, where the cursor's place is not known.)
  EXPECT_EQ(r.frame(next), "\033[He\u0301\033[2Cz\u0308");
  Canvas plain = next;
  plain.put(0, 0, U'e', kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(plain), "\033[He");
}

// Unchanged cells with marks are not written again to save a cursor move: the move is taken.
TEST(RendererMarks, GapWithMarksIsMovedOver) {
  Renderer r(truecolor());
  r.reset_terminal_state();
  Canvas c(4, 1);
  c.print(0, 0, "abcd", kWhite, Color{}, kAll);
  c.put(1, 0, U'b', U"\u0301", kWhite, Color{}, kAll);
  r.frame(c);
  Canvas next = c;
  next.put(0, 0, U'x', kWhite, Color{}, kAll);
  next.put(2, 0, U'y', kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(next), "\033[Hx\033[Cy");  // not "\033[Hxby"
}

// With colours, what stands out shows by its colours alone: the bytes are those without it.
TEST(RendererAttrs, StandoutChangesNothingWithColours) {
  for (RendererOptions options :
       {truecolor(), RendererOptions{.mode = ColorMode::Palette8, .erase = true}}) {
    Canvas c(12, 1);
    c.fill(Rect{0, 0, 12, 1}, kRed);
    c.print(0, 0, "ab", kWhite, kRed, kAll);
    Canvas marked = c;
    marked.add_attrs(Rect{0, 0, 12, 1}, kStandout);
    Renderer a(options), b(options);
    EXPECT_EQ(a.frame(marked), b.frame(c));
    Canvas unmarked = c;
    EXPECT_EQ(a.frame(unmarked), "");
  }
}

// No colour at all: every colour is the terminal's default, so only SGR 0 is ever sent, and
// the cells that stand out by their colours are shown in reverse video.
TEST(RendererNoColour, DefaultColoursAndReverseVideo) {
  Renderer r({.mode = ColorMode::None, .erase = true, .erase_uses_background = true});
  r.reset_terminal_state();
  Canvas c(12, 2);
  c.fill(Rect{0, 0, 12, 2}, kBlack);
  c.print(0, 0, "ab", kRed, kBlack, kAll);
  c.fill(Rect{0, 1, 12, 1}, Color::rgb(0, 128, 0));
  c.print(0, 1, "in", kWhite, Color::rgb(0, 128, 0), kAll);
  c.add_attrs(Rect{0, 1, 5, 1}, kStandout);
  // Black and green are gone: the blanks are the clear's, and only the marked cells show.
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2Jab\r\n\033[7min   ");
  // Losing the focus: reverse video ends the only way every terminal knows, SGR 0.
  Canvas next = c;
  next.fill(Rect{0, 1, 12, 1}, Color::rgb(0, 100, 0));
  next.print(0, 1, "in", kWhite, Color::rgb(0, 100, 0), kAll);
  EXPECT_EQ(r.frame(next), "\r\033[min\033[K");
  // A change of colours alone shows nowhere.
  Canvas recoloured = next;
  recoloured.print(0, 0, "ab", kWhite, kRed, kAll);
  EXPECT_EQ(r.frame(recoloured), "");
}

// VT100 line drawing as terminfo gives it for vt100: "enacs" once per full frame, then SO
// and SI around the line characters; every frame ends in the ordinary set.
RendererOptions vt100_ascii() {
  return {.mode = ColorMode::None,
          .charset = Charset::Ascii,
          .line_chars = "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~",
          .enter_acs = "\x0e",
          .exit_acs = "\x0f",
          .enable_acs = "\033(B\033)0"};
}

TEST(RendererCharset, LinesFromTheLineDrawingSetOthersAsQuestionMarks) {
  Renderer r(vt100_ascii());
  r.reset_terminal_state();
  Canvas c(6, 3);
  c.print(0, 0, "┌─┬──┐", kWhite, Color{}, kAll);
  c.print(0, 1, "│é│漢│", kWhite, Color{}, kAll);
  c.print(0, 2, "└…┴─a┘", kWhite, Color{}, kAll);
  c.put(1, 1, U'e', U"\u0301", kWhite, Color{}, kAll);  // marks are left out
  EXPECT_EQ(r.frame(c),
            "\033[m\033[H\033[2J\033(B\033)0\x0f"
            "\x0elqwqqk"
            "\033[2Hx\x0f" "e\x0ex\x0f??\x0ex"
            "\033[3Hm\x0f?\x0evq\x0f" "a\x0ej\x0f");
  // An update alone: no enacs, and SI again at its end.
  Canvas next = c;
  next.print(1, 0, "┼", kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(next), "\033[1;2H\x0en\x0f");
}

TEST(RendererCharset, WithoutTheLineDrawingStringsEverythingElseIsAQuestionMark) {
  RendererOptions o = vt100_ascii();
  o.enter_acs.clear();  // no "smacs": the set cannot be reached
  Renderer r(o);
  r.reset_terminal_state();
  Canvas c(3, 1);
  c.print(0, 0, "─a─", kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J?a?");
}

TEST(RendererCharset, Latin1WritesItsOwnCharactersAsBytes) {
  RendererOptions o = vt100_ascii();
  o.charset = Charset::Latin1;
  Renderer r(o);
  r.reset_terminal_state();
  Canvas c(5, 1);
  c.print(0, 0, "é°─€ÿ", kWhite, Color{}, kAll);
  EXPECT_EQ(r.frame(c), "\033[m\033[H\033[2J\033(B\033)0\x0f\xe9\xb0\x0eq\x0f?\xff");
}

// A canvas kept between frames is compared only where it was written since the last frame;
// the bytes must be those a comparison of every cell gives.
TEST(Renderer, AFrameFromTheWrittenColumnsIsTheFrameFromEveryColumn) {
  const auto every_column = [](const Canvas& c) {
    Canvas fresh(c.width(), c.height());
    for (int y = 0; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x) fresh.at(x, y) = c.at(x, y);
    fresh.cursor = c.cursor;
    return fresh;
  };
  const tui::Rect all{0, 0, 10, 3};
  const std::vector<std::function<void(Canvas&)>> edits = {
      [&](Canvas& c) { c.put(1, 0, U'a', kWhite, kRed, all); },
      [&](Canvas& c) { c.put(4, 1, U'漢', kWhite, kRed, all); },
      [&](Canvas& c) { c.put(5, 1, U'b', kWhite, kRed, all); },  // over its second half
      [&](Canvas& c) { c.put(3, 1, U'漢', kWhite, kRed, all); },  // over its first half
      [&](Canvas& c) { c.fill({0, 2, 3, 1}, kRed); },
      [&](Canvas& c) { c.print(6, 0, "xyz", kWhite, kRed, all); },
      [&](Canvas&) {},
  };
  Canvas kept(10, 3);
  Renderer spans, whole;
  EXPECT_EQ(spans.frame(kept), whole.frame(every_column(kept)));
  kept.mark_clean();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    edits[i](kept);
    EXPECT_EQ(spans.frame(kept), whole.frame(every_column(kept))) << "edit " << i;
    kept.mark_clean();
  }
}

}  // namespace tui
