// UTF-8 as the program takes it from a terminal or another program and writes it out: the
// bytes that may begin a character and follow its first, a whole character read from the start
// of a text, and a character written as its bytes. Overlong forms, surrogates and codes beyond
// U+10FFFF are no characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A byte that begins a character of more than one byte: how many bytes the character has, and
// the range its second byte must lie in (narrower after E0, ED, F0 and F4, which would otherwise
// begin an overlong form, a surrogate or a code beyond U+10FFFF). Every later byte lies in
// 80h-BFh.
struct Utf8Lead {
  std::uint8_t first;
  std::uint8_t last;
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};
inline constexpr std::array<Utf8Lead, 8> kUtf8Leads{{
    {0xC2, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},
}};

// The lead that `byte` is, or nullptr for ASCII and for a byte that begins no character.
constexpr const Utf8Lead* Utf8LeadOf(std::uint8_t byte) {
  for (const Utf8Lead& lead : kUtf8Leads)
    if (byte >= lead.first && byte <= lead.last) return &lead;
  return nullptr;
}

// Whether `byte` may stand at `index` (1 up to the length less one) of a character that `lead`
// begins.
constexpr bool Utf8Follows(const Utf8Lead& lead, std::size_t index, std::uint8_t byte) {
  return index == 1 ? byte >= lead.low && byte <= lead.high : byte >= 0x80 && byte <= 0xBF;
}

// The code of a character whose `length` bytes are known to be whole and valid.
constexpr char32_t Utf8Code(const std::uint8_t* bytes, std::size_t length) {
  if (length == 1) return bytes[0];
  char32_t code = bytes[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (bytes[i] & 0x3F);
  return code;
}

struct Utf8Char {
  char32_t code;
  std::size_t length;  // its bytes in the text
};

// The character at the start of `text`, ASCII included; nothing where the text is empty, begins
// with a byte that begins no character, or holds a character cut short or broken.
constexpr std::optional<Utf8Char> Utf8CharAt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(text[0])};
  if (bytes[0] < 0x80) return Utf8Char{bytes[0], 1};
  const Utf8Lead* lead = Utf8LeadOf(bytes[0]);
  if (!lead || text.size() < lead->length) return std::nullopt;
  for (std::size_t i = 1; i < lead->length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(text[i]);
    if (!Utf8Follows(*lead, i, bytes[i])) return std::nullopt;
  }
  return Utf8Char{Utf8Code(bytes.data(), lead->length), lead->length};
}

// Appends the bytes of character `ch` (at most U+10FFFF).
inline void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
    return;
  }
  const int length = ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
  constexpr std::array<std::uint8_t, 5> kLeadBits = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLeadBits[static_cast<std::size_t>(length)] | ch >> (6 * (length - 1)));
  for (int shift = 6 * (length - 2); shift >= 0; shift -= 6)
    out += static_cast<char>(0x80 | (ch >> shift & 0x3F));
}

}  // namespace kv
