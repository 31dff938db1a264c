// The editors in a real terminal, typed as fast as a user pastes: every key of a burst lands.
// The buffer editor takes twenty digits at once; the fuse map editor marks fuses of a 16L8,
// the marks reach the programmer, and the fuse map print writes them to a printer file.
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(EditorJourney, BurstsOfKeysInBothEditorsAndAFuseMapPrint) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const auto printout = dir.path() / "LPT1.PRN";
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", printout.string()});
  ASSERT_TRUE(PastBanner(s));

  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 0000 )"));
  s.text("0123456789abcdef0123");
  ASSERT_TRUE(s.waitFor("EDIT ADDR - ( 000A )"));
  EXPECT_EQ(s.row(6),
            "  0000   01 23 45 67 89 AB CD EF-01 23 FF FF FF FF FF FF     .#Eg.....#......");
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));

  ASSERT_TRUE(s.command('M'));
  ASSERT_TRUE(s.waitFor("MODE     :PAL"));
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: R"));
  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(s.typeEchoed("SELECT TYPE:", "A7"));
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("TYPE     :16L8"));

  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor("( P,I ) - (  0, 0 )"));
  // One burst: marks on product line 0, then down two lines and right three, one mark there.
  s.text("--X-x--");
  s.key("Down");
  s.key("Down");
  s.text("MMM-");  // "M" acts as Right, as on the PC
  ASSERT_TRUE(s.waitFor("( P,I ) - (  2,11 )"));
  EXPECT_EQ(s.row(7), "               0 --X- X--X XXXX XXXX XXXX XXXX XXXX XXXX");
  EXPECT_EQ(s.row(9), "               2 XXXX XXXX XX-X XXXX XXXX XXXX XXXX XXXX");
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));

  // The marks go to the programmer and come back.
  ASSERT_TRUE(s.command('W'));
  ASSERT_TRUE(s.waitForRow(23, "                    ...  WRITE OK  ..."));
  ASSERT_TRUE(s.command('V'));
  ASSERT_TRUE(s.waitForRow(23, "                    ...  VERIFY OK  ..."));
  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitForRow(23, "                    ...  BLANK ERROR  ..."));
  EXPECT_TRUE(s.waitForRow(24, "                    Input line :0    product line :0"));

  // P prints the whole map: 81 lines for a 20-pin type, the marks where the editor showed them.
  ASSERT_TRUE(s.command('P'));
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: P"));
  ASSERT_TRUE(s.waitUntil(
      [&printout](const std::string&) {
        const auto bytes = ReadBytes(printout);
        return std::string(bytes.begin(), bytes.end()).find("PHANTOM FUSE") != std::string::npos;
      },
      "the print's legend in " + printout.string()));
  const std::vector<std::uint8_t> printed = ReadBytes(printout);
  std::vector<std::string> lines;
  std::string line;
  for (const std::uint8_t c : printed) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += static_cast<char>(c);
    }
  }
  ASSERT_EQ(lines.size(), 81u) << std::string(printed.begin(), printed.end());
  const std::string margin(14, ' ');
  EXPECT_EQ(lines[2], margin + "          PAL TYPE NO. : 16L8");
  EXPECT_EQ(lines[7], margin + " 0 --X- X--X XXXX XXXX XXXX XXXX XXXX XXXX ");
  EXPECT_EQ(lines[9], margin + " 2 XXXX XXXX XX-X XXXX XXXX XXXX XXXX XXXX ");
  EXPECT_EQ(lines[80], margin + "X : INTACT    - : BLOWN    0 : PHANTOM FUSE");
}

}  // namespace
}  // namespace kv::test
