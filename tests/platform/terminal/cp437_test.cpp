// Code page 437 as Unicode and as the terminal's line-drawing set.
#include "platform/terminal/cp437.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kv {
namespace {

TEST(Cp437, KnownCodes) {
  struct Case {
    std::uint8_t code;
    char32_t unicode;
  };
  // Codes below 0x20 and 0x7F are expected as pictures, not as control characters: 0x0D is a note,
  // 0x1A an arrow. Only 0x00 comes out as a plain space, the same as 0x20.
  constexpr Case kCases[] = {
      {0xCD, U'═'}, {0xBA, U'║'}, {0xC9, U'╔'}, {0xBB, U'╗'}, {0xC8, U'╚'},      {0xBC, U'╝'},
      {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1A, U'→'},      {0x1F, U'▼'},
      {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'},      {0x9E, U'₧'},
      {0xB0, U'░'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xDA, U'┌'}, {0xDB, U'█'},      {0xE1, U'ß'},
      {0xE6, U'µ'}, {0xF9, U'∙'}, {0xFA, U'·'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Cp437ToUnicode(c.code), c.unicode) << "code " << std::hex << int{c.code};
}

TEST(Cp437, EveryCodeButTheBlanksHasItsOwnGlyph) {
  std::set<char32_t> seen;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int code = 1; code < 256; ++code) {
    // 0x20 has to be skipped since a space fails the 0x21 bound below; 0x00 maps to the same
    // space, so the loop starts at 1.
    if (code == 0x20 || code == 0xFF) continue;
    const char32_t u = Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(u).second) << "code " << std::hex << code << " repeats a glyph";
    EXPECT_GE(u, 0x21u) << "code " << std::hex << code << " maps to a control character";
  }
}

TEST(Cp437, FallbackWithoutUnicode) {
  struct Case {
    std::uint8_t code;
    FallbackGlyph glyph;
  };
  // The flag tells a letter of the line-drawing set from a plain character: 0xCD and 0xC4, double
  // and single line, share {'q', true}, while 0x01 and 0x82 become an ordinary '?'.
  constexpr Case kCases[] = {
      {0xCD, {'q', true}},  {0xBA, {'x', true}},  {0xC9, {'l', true}},  {0xBB, {'k', true}},
      {0xC8, {'m', true}},  {0xBC, {'j', true}},  {0xC4, {'q', true}},  {0xC5, {'n', true}},
      {0xCC, {'t', true}},  {0xB9, {'u', true}},  {0xCB, {'w', true}},  {0xCA, {'v', true}},
      {0xB1, {'a', true}},  {0xDB, {'0', true}},  {0x41, {'A', false}}, {0x00, {' ', false}},
      {0x01, {'?', false}}, {0x82, {'?', false}},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(Cp437Fallback(c.code), c.glyph) << "code " << std::hex << int{c.code};
}

}  // namespace
}  // namespace kv
