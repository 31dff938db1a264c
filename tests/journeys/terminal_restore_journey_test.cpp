// However the program ends (X, Ctrl-C, SIGTERM, SIGHUP), the terminal's settings are as they
// were before it started, and the exit status says how it ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

struct Ending {
  std::string name;
  std::function<void(TmuxSession&)> end;
  int status;
};

void Signal(TmuxSession& s, int signo) {
  const pid_t pid = s.programPid();
  ASSERT_GT(pid, 0) << "the program's process was not found";
  ASSERT_EQ(::kill(pid, signo), 0);
}

TEST(TerminalRestoreJourney, SttySettingsAreAsBeforeAfterEveryEnding) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const std::vector<Ending> endings = {
      {"X, Y, Enter",
       [](TmuxSession& s) {
         ASSERT_TRUE(s.command('X'));
         ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
         s.key("Enter");
       },
       0},
      {"Ctrl-C", [](TmuxSession& s) { s.key("C-c"); }, 128 + SIGINT},
      {"SIGTERM", [](TmuxSession& s) { Signal(s, SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [](TmuxSession& s) { Signal(s, SIGHUP); }, 128 + SIGHUP},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempDir dir;
    TmuxSession s(dir.path(), {"--com1", "sim"});
    ASSERT_TRUE(PastBanner(s));
    ending.end(s);
    EXPECT_EQ(s.waitForExit(), ending.status);
    EXPECT_FALSE(s.sttyBefore().empty());
    EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
  }
}

}  // namespace
}  // namespace kv::test
