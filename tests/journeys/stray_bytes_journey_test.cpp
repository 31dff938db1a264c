// Pastes into the buffer editor and the file name in a real terminal with bytes in them that
// are no UTF-8 (a stray byte, a Latin-1 letter from an 8-bit terminal) and a mouse report of a
// terminal left in mouse mode: every key after them arrives, and none of them is a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(StrayBytesJourney, EveryKeyAfterAStrayByteOrAMouseReportArrives) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));

  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0000 )"));
  s.paste(
      "12\x80"
      "34");
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0002 )"));
  EXPECT_TRUE(s.waitFor("  0000   12 34 FF"));
  // A click as an X10 report (button, column, row), then two digits typed.
  s.paste("\x1b[M \"&");
  s.text("9A");
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0003 )"));
  EXPECT_TRUE(s.waitFor("  0000   12 34 9A FF"));
  EXPECT_TRUE(s.waitFor("  0010   FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF"))
      << "the report's characters moved nothing and typed nothing";
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));

  ASSERT_TRUE(s.command('L'));
  ASSERT_TRUE(AnswerPrompts(
      s, {{"SELECT DATA FORMAT: ", "I"}, {"BASE ADDRESS (relative to buffer 0000) :", "0"}}));
  ASSERT_TRUE(s.waitFor("FILE NAME :"));
  s.paste(
      "AB\xe9"
      "CD.BIN");  // é as an ISO-8859-1 terminal sends it
  ASSERT_TRUE(s.waitFor("FILE NAME :ABCD.BIN"));
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: L"));
}

// A long paste with a stray byte every 16 digits fills the buffer with every byte it names.
TEST(StrayBytesJourney, ALongPasteWithStrayBytesLosesNoDigit) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));

  const std::vector<std::uint8_t> bytes = RandomBytes(2048, 24);
  std::string paste;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    paste += Hex2(bytes[i]);
    if (i % 8 == 7) paste += static_cast<char>(0x80 + i % 64);
  }
  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0000 )"));
  s.paste(paste);
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0800 )"));
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));
  ASSERT_TRUE(s.command('S'));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT DATA FORMAT: ", "B"},
                                {"BUFFER ADDRESS :", "0"},
                                {"LENGTH :", "800"},
                                {"FILE NAME :", "PASTED.BIN"}}));
  ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  EXPECT_EQ(ReadBytes(dir.path() / "PASTED.BIN"), bytes);
}

}  // namespace
}  // namespace kv::test
