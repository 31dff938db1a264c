// How the program's screen looks on a real terminal: the colours and video attributes of a
// cell's attribute byte on terminals of 16, 8 or no colours, and the notice that stands in for
// the screen while the terminal is smaller than 80 x 25. Pure functions, no terminal needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// What the terminal can show.
enum class ColourDepth {
  None,     // monochrome: bold and reverse video only
  Eight,    // the eight ANSI colours; bright foregrounds are drawn bold
  Sixteen,  // the eight ANSI colours and their bright forms (8-15)
};

// The terminal's look of one attribute byte. `foreground` and `background` are terminal
// colour numbers (0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, and
// 8-15 their bright forms), or -1 on a terminal without colours.
struct CellLook {
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool reverse = false;
  bool operator==(const CellLook&) const = default;
};

// The attribute byte of the PC's colour text mode: the low nibble is the foreground (one of
// the sixteen CGA colours), bits 4-6 the background; bit 7 (blink) is not shown. Without
// colours, a background brighter than its foreground turns into reverse video (70h) and a
// bright foreground into bold (0Fh).
CellLook LookOfAttribute(std::uint8_t attr, ColourDepth depth);

// The notice shown while the terminal is smaller than 80 x 25, word-wrapped into at most
// `rows` lines of at most `columns` characters (no lines at all when either is below 1).
std::vector<std::string> SizeNoticeLines(int columns, int rows);

}  // namespace kv
