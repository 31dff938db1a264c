// Esc while the program waits for the programmer's answer returns to the menu with no message.
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(WaitEscapeJourney, EscDuringWaitToReceiveReturnsToTheMenuWithNoMessage) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteText(dir.path() / "silent.sim", "fault no-reply operation 1\n");

  TmuxSession s(dir.path(), {"--com1", "sim", "--sim-scenario", "silent.sim"});
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitForRow(23, "                    -- Wait to receive data --"));
  s.key("Escape");
  ASSERT_TRUE(s.waitForRow(23, ""));
  EXPECT_EQ(s.row(24), "");
  EXPECT_EQ(s.row(20), "                  SELECT COMMAND: B");
  // The programmer was dropped by the PC; the next command finds it again.
  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitForRow(23, "                    ...  BLANK OK  ..."));
}

}  // namespace
}  // namespace kv::test
