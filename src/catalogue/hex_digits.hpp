// The hexadecimal digits as the program writes them, in upper case (the link's records and its
// trace, the files' records and messages, the screens and printouts), and their values as it
// reads them. Every room that writes or reads a digit takes it from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// The digit of the low four bits of `value`.
constexpr char HexDigit(unsigned value) {
  return kHexDigits[value & 0xF];
}

// The low `digits` digits of `value`, most significant first ("03FF" for 3FFh and 4).
inline std::string HexText(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (std::size_t k = text.size(); k-- > 0; value >>= 4) text[k] = HexDigit(value);
  return text;
}

// The value of 0-9 or A-F, or -1 for anything else: lower case, and the characters between 9
// and A in code order, are no digits here.
constexpr int UpperHexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of 0-9, A-F or a-f, or -1 for anything else.
constexpr int HexValue(std::uint8_t c) {
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return UpperHexValue(c);
}

}  // namespace kv
