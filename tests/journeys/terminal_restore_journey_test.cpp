// However the program ends (X, Ctrl-C, SIGTERM, SIGHUP, a signal in the middle of a load), the
// terminal's settings are as they were before it started, and the exit status says how it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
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

// Whether the program has the file `name` open (a load of it has begun); polled until `wait`.
bool WaitUntilOpen(TmuxSession& s, const std::string& name, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t pid = s.programPid();
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (std::filesystem::directory_iterator it(fds, ec), end; pid > 0 && !ec && it != end;
         it.increment(ec)) {
      std::error_code link;
      if (std::filesystem::read_symlink(it->path(), link).filename() == name) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A load of a 4 GiB file (sparse: nothing on the disk) reads for a long time; SIGTERM or SIGHUP
// during it ends the program at once, with the terminal restored.
TEST(TerminalRestoreJourney, ASignalDuringALongLoadEndsTheProgramAtOnce) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  for (const int signo : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signo);
    TempDir dir;
    { std::ofstream(dir.path() / "BIG.HEX"); }
    ASSERT_EQ(::truncate((dir.path() / "BIG.HEX").c_str(), off_t{1} << 32), 0);
    TmuxSession s(dir.path(), {"--com1", "sim"});
    ASSERT_TRUE(PastBanner(s));
    ASSERT_TRUE(s.command('L'));
    ASSERT_TRUE(s.typeEchoed("SELECT DATA FORMAT: ", "I"));
    s.key("Enter");
    ASSERT_TRUE(s.typeEchoed("BASE ADDRESS (relative to buffer 0000) :", "0"));
    s.key("Enter");
    ASSERT_TRUE(s.typeEchoed("FILE NAME :", "BIG.HEX"));
    s.key("Enter");
    ASSERT_TRUE(WaitUntilOpen(s, "BIG.HEX", TmuxSession::kWait));
    Signal(s, signo);
    EXPECT_EQ(s.waitForExit(std::chrono::seconds(5)), 128 + signo);
    EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
  }
}

}  // namespace
}  // namespace kv::test
