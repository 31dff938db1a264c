// The editors in a real terminal, typed as fast as a user pastes: every key of a burst lands.
// The fuse map editor marks fuses of a 16L8, and the marks reach the programmer and come back.
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(EditorJourney, FuseEditorTakesABurstOfKeys) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));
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
}

}  // namespace
}  // namespace kv::test
