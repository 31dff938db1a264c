// The programmer's failure reports in a real terminal: a VERIFY that fails on socket 3, and a
// WRITE refused for a chip inserted in reverse; each shows its report, and the next command
// works.
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(DeviceReportJourney, VerifyFailingOnSocket3ThenReversedChip) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // A 2 KiB window keeps the transfers short.
  WriteBytes(dir.path() / "DEFAULT.SYS", DefaultSysBytes(8, 0x0000, 0x0800, 0x0000));
  WriteText(dir.path() / "gang.sim",
            "socket 1 27128\n"
            "socket 2 27128\n"
            "socket 3 27128 fill 00   # programmed already: differs from a blank buffer\n");
  WriteText(dir.path() / "reversed.sim",
            "socket 1 27128\n"
            "socket 2 27128 reversed\n");

  {
    TmuxSession s(dir.path(), {"--com1", "sim", "--sim-scenario", "gang.sim"});
    ASSERT_TRUE(PastBanner(s));
    ASSERT_TRUE(s.command('V'));
    ASSERT_TRUE(s.waitForRow(23, "                    ...  VERIFY ERROR  ..."));
    EXPECT_TRUE(s.waitForRow(24, "                    Error device : 3"));
    // The next command works, and the first key cleared the report.
    ASSERT_TRUE(s.command('R'));
    ASSERT_TRUE(s.waitFor("...  READ OK  ..."));
    EXPECT_EQ(s.screen().find("Error device"), std::string::npos);
  }
  {
    TmuxSession s(dir.path(), {"--com1", "sim", "--sim-scenario", "reversed.sim"});
    ASSERT_TRUE(PastBanner(s));
    ASSERT_TRUE(s.command('W'));
    ASSERT_TRUE(s.waitForRow(23, "                    Reverse insert on socket !!"));
    EXPECT_EQ(s.row(24), "");
    // READ uses socket 1 alone, which sits the right way round.
    ASSERT_TRUE(s.command('R'));
    ASSERT_TRUE(s.waitFor("...  READ OK  ..."));
    ASSERT_TRUE(s.command('X'));
    ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
    s.key("Enter");
    EXPECT_EQ(s.waitForExit(), 0);
  }
}

}  // namespace
}  // namespace kv::test
