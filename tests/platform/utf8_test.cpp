// What counts as a UTF-8 character, read from the start of a text and written back.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace kv {
namespace {

struct CharCase {
  std::string_view bytes;
  std::optional<char32_t> code;  // nothing: no character at the start
  std::size_t length;
};

TEST(Utf8, ACharacterIsReadOnlyWhenItsBytesAreWholeAndValid) {
  const CharCase cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x94\x80", U'\u2500', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"", std::nullopt, 0},
      {"\x80", std::nullopt, 0},      // a continuation byte alone
      {"\xC0\x80", std::nullopt, 0},  // overlong forms
      {"\xE0\x9F\xBF", std::nullopt, 0},
      {"\xF0\x8F\xBF\xBF", std::nullopt, 0},
      {"\xED\xA0\x80", std::nullopt, 0},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt, 0},
      {"\xE2\x94", std::nullopt, 0},      // cut short
      {"\xE2\x41\x80", std::nullopt, 0},  // broken
  };
  for (const CharCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const std::optional<Utf8Char> ch = Utf8CharAt(c.bytes);
    ASSERT_EQ(ch.has_value(), c.code.has_value());
    if (!ch) continue;
    EXPECT_EQ(ch->code, *c.code);
    EXPECT_EQ(ch->length, c.length);
    std::string written;
    AppendUtf8(written, ch->code);
    EXPECT_EQ(written, c.bytes.substr(0, c.length));
  }
}

// Every code from U+0000 to U+10FFFF but the surrogates is written and read back whole.
TEST(Utf8, EveryCharacterIsReadBackAsWritten) {
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string written;
    AppendUtf8(written, code);
    const std::optional<Utf8Char> ch = Utf8CharAt(written);
    ASSERT_TRUE(ch) << std::hex << static_cast<unsigned>(code);
    ASSERT_EQ(ch->code, code);
    ASSERT_EQ(ch->length, written.size());
  }
}

}  // namespace
}  // namespace kv
