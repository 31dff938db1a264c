// Another program's words, one safe line of them.
#include "platform/printer/foreign_text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/utf8.hpp"

namespace kv {

namespace {

// Stands for a byte that begins or continues no UTF-8 character.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

constexpr char32_t kEsc = 0x1B, kBel = 0x07, kCsi8 = 0x9B, kSt8 = 0x9C;

// The characters of `line` as UTF-8, each byte that is not part of a valid character on its
// own as kNotUtf8.
std::vector<char32_t> CharactersOf(std::string_view line) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < line.size();) {
    const std::optional<Utf8Char> ch = Utf8CharAt(line.substr(i));
    out.push_back(ch ? ch->code : kNotUtf8);
    i += ch ? ch->length : 1;
  }
  return out;
}

// Moves `at` past the escape sequence or control string that begins at chars[at] (ESC or an
// 8-bit introducer), or to the end where the text cuts it off.
void SkipSequence(const std::vector<char32_t>& chars, std::size_t& at) {
  char32_t kind = chars[at++];
  if (kind == kEsc) {
    if (at == chars.size()) return;
    const char32_t next = chars[at];
    if (next == '[' || next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
      kind = next + 0x40;  // as its 8-bit form
      ++at;
    } else {
      // ESC, intermediates, one final character.
      while (at < chars.size() && chars[at] >= 0x20 && chars[at] <= 0x2F) ++at;
      if (at < chars.size() && chars[at] >= 0x30 && chars[at] <= 0x7E) ++at;
      return;
    }
  }
  if (kind == kCsi8) {
    while (at < chars.size() && chars[at] >= 0x20 && chars[at] <= 0x3F) ++at;
    if (at < chars.size() && chars[at] >= 0x40 && chars[at] <= 0x7E) ++at;
    return;
  }
  // OSC, DCS, SOS, PM, APC: a string up to BEL or the string terminator (ESC \ or 9Ch).
  while (at < chars.size()) {
    const char32_t ch = chars[at++];
    if (ch == kBel || ch == kSt8) return;
    if (ch == kEsc && at < chars.size() && chars[at] == '\\') {
      ++at;
      return;
    }
  }
}

// The characters as they may be shown, but for the controls: sequences dropped, a tab as a
// blank, a byte that is no character as "?".
std::vector<char32_t> Shown(const std::vector<char32_t>& chars) {
  std::vector<char32_t> shown;
  for (std::size_t at = 0; at < chars.size();) {
    const char32_t ch = chars[at];
    const bool introducer = ch == kEsc || ch == kCsi8 || ch == 0x9D || ch == 0x90 || ch == 0x98 ||
                            ch == 0x9E || ch == 0x9F;
    if (introducer) {
      SkipSequence(chars, at);
      continue;
    }
    ++at;
    if (ch == '\t') {
      shown.push_back(' ');
    } else if (ch == kNotUtf8) {
      shown.push_back('?');
    } else if (ch >= 0x80 && ch < 0xA0) {
      // The other 8-bit controls act on nothing worth showing.
    } else {
      shown.push_back(ch);
    }
  }
  return shown;
}

}  // namespace

std::string ForeignLine(std::string_view text, std::size_t width) {
  std::vector<char32_t> chars = Shown(CharactersOf(text.substr(0, text.find('\n'))));
  // The line end, and the blanks before it; a CR there ends the line too.
  while (!chars.empty() && (chars.back() == ' ' || chars.back() == '\r')) chars.pop_back();
  std::vector<char32_t> shown;
  for (const char32_t ch : chars) {
    if (ch < 0x20 || ch == 0x7F) {
      shown.push_back('^');
      shown.push_back(ch ^ 0x40);
    } else {
      shown.push_back(ch);
    }
  }
  const bool cut = shown.size() > width;
  if (cut) shown.resize(width >= 3 ? width - 3 : 0);
  std::string out;
  for (const char32_t ch : shown) AppendUtf8(out, ch);
  if (cut) out.append(std::min<std::size_t>(width, 3), '.');
  return out;
}

}  // namespace kv
