// Another program's words shown on the user's terminal: nothing in them acts on the terminal,
// they take one line, and no more than the screen's width.
#include "platform/printer/foreign_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(ForeignLine, NothingThatActsOnTheTerminalIsLeft) {
  struct Case {
    std::string said;
    std::string shown;
  };
  const Case cases[] = {
      {"lp: Unable to print: quota exceeded\n", "lp: Unable to print: quota exceeded"},
      {"first line\r\nsecond line\n", "first line"},
      {"\x1b[31mlp:\x1b[0m error \x1b[1;33;44mhere\x1b[m", "lp: error here"},  // colours
      {"a\x1b]0;a new title\x07"
       "b\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\c",
       "ablinkc"},                         // OSC: title, hyperlink
      {"a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},  // DCS (sixel)
      {"a\x1b(0lqk\x1b(Bb", "alqkb"},      // character set switches
      {"a\x1b"
       "c"
       "b\x1b"
       "7x\x1b"
       "8",
       "abx"},  // reset, cursor save and restore
      {"a\x9b"
       "2J"
       "b",
       "a?2Jb"},  // an 8-bit CSI byte is no UTF-8
      {"a\xc2\x9b"
       "2J"
       "b\xc2\x9d"
       "0;t\xc2\x9c"
       "c",
       "abc"},           // 8-bit controls in UTF-8
      {"a\x1b[2", "a"},  // cut off at the end
      {"bell\x07 back\x08 cr\rdel\x7f nul", "bell^G back^H cr^Mdel^? nul"},
      {std::string("a\0b", 3), "a^@b"},
      {"tab\there", "tab here"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // UTF-8 stays
      {"bad\xff\xc0\xaf utf8\xed\xa0\x80", "bad??? utf8???"},
      {"trailing   \r\n", "trailing"},
      {"cr before the end\r\x1b[0m\n", "cr before the end"},
      {"\n", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ForeignLine(c.said), c.shown) << testing::PrintToString(c.said);
}

TEST(ForeignLine, ALongLineIsCutToTheScreenWidth) {
  const std::string long80(80, 'x');
  EXPECT_EQ(ForeignLine(long80), long80);
  EXPECT_EQ(ForeignLine(long80 + "y"), std::string(77, 'x') + "...");
  // Characters count, not bytes, and a control made visible takes its two columns.
  std::string accents;
  for (int i = 0; i < 80; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(ForeignLine(accents), accents);
  EXPECT_EQ(ForeignLine(std::string(79, 'x') + "\x07").size(), 80u);
  EXPECT_EQ(ForeignLine("abcdef", 5), "ab...");
  EXPECT_EQ(ForeignLine("abcdef", 2), "..");
}

}  // namespace
}  // namespace kv
