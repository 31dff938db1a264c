// The fuse map editor and the fuse map print in a real terminal: choose the 16L8, blow fuses
// with the arrow keys, walk down past the page's bottom so that the page scrolls, jump back to
// the first page, leave, and print the map to a file.
#include <gtest/gtest.h>

#include <string>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(FuseEditorJourney, MarkScrollPrintAndExit) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", "PRINT.TXT"});
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('M'));
  ASSERT_TRUE(s.waitFor("         MODE     :PAL"));
  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(s.typeEchoed("SELECT TYPE:", "A7"));
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("         TYPE     :16L8"));

  ASSERT_TRUE(s.command('E'));
  ASSERT_TRUE(s.waitFor("( P,I ) - (  0, 0 )"));
  EXPECT_EQ(s.row(24), "               X : INTACT    - : BLOWN    0 : PHANTOM FUSE");
  // Inputs 0 and 2 of line 0; then line 17's last fuse, which moves the cursor on to line 18:
  // three one-line scrolls in all.
  for (const char* k : {"-", "Right", "-", "C-End", "Down", "Down", "End", "-"}) s.key(k);
  ASSERT_TRUE(s.waitFor("( P,I ) - ( 18, 0 )"));
  EXPECT_TRUE(s.waitForRow(21, "              17 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXX-"));
  EXPECT_TRUE(s.waitForRow(7, "               3 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX"));
  EXPECT_TRUE(s.waitForRow(22, "              18 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX"));
  EXPECT_EQ(s.row(23), "") << "the scrolls stay inside the page";
  EXPECT_EQ(s.row(24), "               X : INTACT    - : BLOWN    0 : PHANTOM FUSE");
  s.key("C-PgUp");
  EXPECT_TRUE(s.waitForRow(7, "               0 -X-X XXXX XXXX XXXX XXXX XXXX XXXX XXXX"));
  EXPECT_TRUE(s.waitFor("( P,I ) - ( 15, 0 )"));
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: E"));

  // The print swallows keys typed while it runs: the next command waits for its legend.
  ASSERT_TRUE(s.command('P'));
  const std::string legend = "X : INTACT    - : BLOWN    0 : PHANTOM FUSE\r\n";
  const auto printed = [&] {
    const std::vector<std::uint8_t> bytes = ReadBytes(dir.path() / "PRINT.TXT");
    return std::string(bytes.begin(), bytes.end());
  };
  ASSERT_TRUE(
      s.waitUntil([&](const std::string&) { return printed().find(legend) != std::string::npos; },
                  "the whole listing in PRINT.TXT"));
  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.waitFor("Exit (Y/N) ?"));
  s.text("Y");
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);

  const std::string listing = printed();
  const std::string margin(14, ' ');
  EXPECT_NE(listing.find(margin + "          PAL TYPE NO. : 16L8\r\n"), std::string::npos)
      << listing;
  EXPECT_NE(listing.find(margin + " 0 -X-X XXXX XXXX XXXX XXXX XXXX XXXX XXXX \r\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find(margin + "17 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXX- \r\n"),
            std::string::npos)
      << listing;
  ASSERT_GE(listing.size(), 59u);
  EXPECT_EQ(listing.substr(listing.size() - 59), margin + legend);
}

}  // namespace
}  // namespace kv::test
