// Code page 437, the character set of the program's screen cells, as Unicode for a terminal
// that shows UTF-8, and as plain ASCII or the terminal's line-drawing set for one that does not.
#pragma once

#include <cstdint>

namespace kv {

// The Unicode code point of a code page 437 character as the PC shows it: 01h-1Fh and 7Fh are
// the PC's graphic glyphs (☺ ☻ ♥ ... ⌂), and 00h is a blank cell, as on the PC screen.
char32_t Cp437ToUnicode(std::uint8_t ch);

// A stand-in for a terminal without Unicode: either a plain ASCII character or, when `acs` is
// set, the letter of the VT100 alternate character set (q ─, x │, l ┌ ...) whose glyph comes
// closest. Double lines fall back to the single lines; characters with no likeness show '?'.
struct FallbackGlyph {
  char ch = '?';
  bool acs = false;
  bool operator==(const FallbackGlyph&) const = default;
};
FallbackGlyph Cp437Fallback(std::uint8_t ch);

}  // namespace kv
