// The hexadecimal word field and the digit conversion.
#include "console/fields.hpp"

#include <gtest/gtest.h>

#include "console/console.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

struct FieldCase {
  std::string keys;
  std::optional<std::uint16_t> value;
  std::string shown;  // the four cells of the field afterwards
};

TEST(HexWordField, KeySequences) {
  const std::vector<FieldCase> cases = {
      {"1f\r", 0x001F, "1f  "},
      {"12345\r", 0x1234, "1234"},
      {"\r\rA\r", 0x000A, "A   "},
      {"abc\x08\x08"
       "9\r",
       0x00A9, "a9  "},
      {"g:G \x1b", std::nullopt, "    "},
      {"\x1b", std::nullopt, "3FFF"},  // Esc first: the old value stays
      {"12\x08\x08\x08"
       "7\r",
       0x0007, "7   "},
      // An extended key is two keys: the 00h is ignored, the scan code 48h is not a digit,
      // but scan code 41h ("A", F7) is taken as the digit A.
      {std::string("\0\x48", 2) + "5\r", 0x0005, "5   "},
      {std::string("\0\x41", 2) + "\r", 0x000A, "A   "},
  };
  for (const auto& c : cases) {
    TestMachine t;
    PutText(t.m(), "3FFF", 0, 68, kAttrNormal);
    ShowMessage(t.m(), "hint");
    SetCursor(t.m(), 0, 68);
    t.type(c.keys);
    std::optional<std::uint16_t> value;
    ASSERT_FALSE(t.run([&](Machine& m) { value = HexWordField(m); })) << c.keys;
    EXPECT_EQ(value, c.value) << c.keys;
    EXPECT_EQ(t.row(0).substr(68, 4), c.shown) << c.keys;
    // The first key (unless Esc) blanks the caller's hint.
    EXPECT_EQ(t.trimmedRow(23).empty(), c.keys[0] != '\x1b') << c.keys;
  }
}

TEST(DigitsValue, WeighsTheDigitsFromTheLast) {
  EXPECT_EQ(DigitsValue({'1', '2', '0', '0'}, 1), 12u);
  EXPECT_EQ(DigitsValue({'4', '0', '0', '0'}, 0), 4u);
  EXPECT_EQ(DigitsValue({'9', '8', '7', '6'}, 3), 9876u);
}

}  // namespace
}  // namespace kv
