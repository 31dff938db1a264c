// The hexadecimal digits that every text of the program is written with, and their values.
#include "catalogue/hex_digits.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(HexDigits, TextKeepsTheLowDigitsWithLeadingZeros) {
  struct Case {
    std::uint32_t value;
    int digits;
    const char* text;
  };
  const Case kCases[] = {
      {0x3FF, 4, "03FF"},          {0xABCDE, 4, "BCDE"}, {0, 2, "00"},
      {0xFFFFFFFF, 8, "FFFFFFFF"}, {0x7, 1, "7"},
  };
  for (const Case& c : kCases) EXPECT_EQ(HexText(c.value, c.digits), c.text) << c.text;
}

// Every byte: the readers of the upper-case forms (JEDEC fields, the link's trace) take 0-9
// and A-F only; the simulated programmer and its scenario also take a-f. The characters
// around the digits in code order (/ : @ G ` g) and bytes past 7Fh are none.
TEST(HexDigits, EveryByteHasTheValueOfItsDigitOrNone) {
  const std::string lower = "0123456789abcdef";
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<std::uint8_t>(byte);
    const auto upper = kHexDigits.find(static_cast<char>(c));
    const auto either = upper != std::string::npos ? upper : lower.find(static_cast<char>(c));
    EXPECT_EQ(UpperHexValue(c), upper == std::string::npos ? -1 : static_cast<int>(upper)) << byte;
    EXPECT_EQ(HexValue(c), either == std::string::npos ? -1 : static_cast<int>(either)) << byte;
  }
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(UpperHexValue(HexDigit(v + 16 * v)), int(v)) << v;
}

}  // namespace
}  // namespace kv
