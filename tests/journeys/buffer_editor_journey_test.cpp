// The buffer editor and the buffer print in a real terminal, as a user does it: type digits,
// move with the arrows, page with PgDn and Ctrl+PgDn, leave with Esc, print two lines to a
// printer file and compare the file byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

// A window line (and a printed line) of a buffer full of FFh, except the first bytes, given as
// their digits as shown from column 9 on and as their characters from column 61 on.
std::string FfLine(const std::string& address, const std::string& digits,
                   const std::string& characters) {
  std::string bytes = digits;
  while (bytes.size() < 47) bytes += bytes.size() % 3 == 2 ? (bytes.size() == 23 ? "-" : " ") : "F";
  std::string chars = characters;
  chars.resize(16, '.');
  return "  " + address + "   " + bytes + "     " + chars;
}

TEST(BufferEditorJourney, EditPageAndPrint) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const auto printout = dir.path() / "LPT1.PRN";
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", printout.string()});
  ASSERT_TRUE(PastBanner(s));

  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor(" INPUT MODE OF EDIT: HEX INPUT"));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0000 )"));
  s.text("41");
  ASSERT_TRUE(s.waitForRow(6, FfLine("0000", "41", "A")));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0001 )"));
  s.key("Right");
  s.key("Down");
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0012 )"));
  s.text("7f");
  ASSERT_TRUE(s.waitForRow(7, FfLine("0010", "FF FF 7F", "")));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0013 )"));

  s.key("PageDown");
  ASSERT_TRUE(s.waitForRow(6, FfLine("0100", "", "")));
  ASSERT_TRUE(s.waitForRow(21, FfLine("01F0", "", "")));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0113 )"));
  s.key("C-PageDown");
  ASSERT_TRUE(s.waitForRow(6, FfLine("1000", "", "")));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 1013 )"));
  s.key("C-a");
  ASSERT_TRUE(s.waitFor(" INPUT MODE OF EDIT: ASCII INPUT"));
  s.text("Hi");
  ASSERT_TRUE(s.waitForRow(7, FfLine("1010", "FF FF FF 48 69", "...Hi")));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 1015 )"));

  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));
  ASSERT_TRUE(s.command('P'));
  ASSERT_TRUE(s.typeEchoed("START ADDRESS OF PRINT :", "0"));
  s.key("Enter");
  ASSERT_TRUE(s.typeEchoed("END   ADDRESS OF PRINT :", "1f"));
  s.key("Enter");
  // The print has ended once the status panel stands again where the prompts were.
  ASSERT_TRUE(s.waitFor("MODE     :EPROM"));

  const std::string expected =
      "\r\n\r\n"
      "  Addr   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F      0123456789ABCDEF\r\n"
      "\r\n" +
      FfLine("0000", "41", "A") + "\r\n" + FfLine("0010", "FF FF 7F", "") + "\r\n";
  const std::vector<std::uint8_t> printed = ReadBytes(printout);
  EXPECT_EQ(std::string(printed.begin(), printed.end()), expected);
}

}  // namespace
}  // namespace kv::test
