// The programs the program starts: what they are given and what they give back, and that none
// outlives its wait, be it ended by the time-out, by an end signal or by itself with something
// left running in its group.
#include "platform/printer/child_process.hpp"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_machine.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whether the process runs (a zombie that nobody has reaped yet counts as ended).
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Whether the process has ended within a moment: one sent SIGKILL that is not ours to reap
// ends as soon as the kernel schedules it.
bool EndsSoon(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Running(pid) && Clock::now() < deadline) usleep(10000);
  return !Running(pid);
}

// The process ids a script wrote, one a line.
std::vector<pid_t> PidsIn(const fs::path& path) {
  std::vector<pid_t> pids;
  std::ifstream in(path);
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

TEST(RunChild, GivesTheInputAndTakesTheOutputsAndTheStatus) {
  const ChildRun run = RunChild({"sh", "-c", "tr a-z A-Z; echo \"$LC_ALL\"; echo oops >&2; exit 3"},
                                std::string("print\0me\n", 9), milliseconds(10000));
  EXPECT_EQ(run.end, ChildRun::End::Exited);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.output, std::string("PRINT\0ME\nC\n", 11));
  EXPECT_EQ(run.errors, "oops\n");

  const ChildRun big = RunChild({"sh", "-c", "head -c 200000 /dev/zero"}, "", milliseconds(10000));
  EXPECT_EQ(big.end, ChildRun::End::Exited);
  EXPECT_EQ(big.output.size(), kChildOutputLimit);

  const ChildRun missing = RunChild({"kv5136-no-such-program"}, "", milliseconds(10000));
  EXPECT_EQ(missing.end, ChildRun::End::NotStarted);
}

// A child that hangs, and one that ends but leaves a process behind in its group or in a session
// of its own: when the wait is over, none of them runs any more, and none is left unreaped.
TEST(RunChild, NothingItStartedOutlivesTheWait) {
  TempDir dir;
  const std::string pids = (dir.path() / "pids").string();
  struct Case {
    const char* what;
    std::string script;
    ChildRun::End end;
  };
  const Case kCases[] = {
      {"hangs", "sleep 60 & echo $$ $! > '" + pids + "'; wait", ChildRun::End::TimedOut},
      {"leaves a process behind", "sleep 60 & echo $$ $! > '" + pids + "'; exit 0",
       ChildRun::End::Exited},
      // An lp that hands its work to a process in a session of its own and exits.
      {"leaves a process in a session of its own",
       "setsid sleep 60 & echo $$ $! > '" + pids + "'; exit 0", ChildRun::End::Exited},
      {"hangs, with a process in a session of its own",
       "setsid sleep 60 & echo $$ $! > '" + pids + "'; wait", ChildRun::End::TimedOut},
      {"leaves a session of its own with a process of its own",
       "setsid sh -c 'sleep 60 & echo $$ $! > \"$0\"; wait' '" + pids + ".new' & while ! [ -s '" +
           pids + ".new' ]; do sleep 0.01; done; mv '" + pids + ".new' '" + pids + "'; exit 0",
       ChildRun::End::Exited},
  };
  for (const Case& c : kCases) {
    const auto began = Clock::now();
    const ChildRun run = RunChild({"sh", "-c", c.script}, "", milliseconds(300));
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(run.end, c.end) << c.what;
    const std::vector<pid_t> started = PidsIn(pids);
    ASSERT_EQ(started.size(), 2u) << c.what;
    for (const pid_t pid : started) {
      EXPECT_TRUE(EndsSoon(pid)) << c.what << ": " << pid;
      EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << c.what << ": " << pid;
    }
  }
}

// A signal that arrives at the process from outside, `after` from now.
void SignalLater(int signo, milliseconds after) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signo;
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) std::_Exit(90);
  itimerspec when{};
  when.it_value.tv_nsec = static_cast<long>(after.count()) * 1000000;
  if (timer_settime(timer, 0, &when, nullptr) != 0) std::_Exit(91);
}

volatile sig_atomic_t gNoted = 0;  // the signal a test's handler noted, in a death test's child
void Note(int signo) {
  gNoted = signo;
}

// SIGTERM during the wait ends it at once, and the child with it; a resize does not cut the
// wait short. Run in a process of its own, which has one thread and handlers of its own.
TEST(RunChild, AnEndSignalEndsTheWaitAtOnceAndOtherSignalsDoNot) {
  TempDir dir;
  const std::string pids = (dir.path() / "pids").string();
  EXPECT_EXIT(
      {
        struct sigaction note {};
        note.sa_handler = Note;
        sigemptyset(&note.sa_mask);
        sigaction(SIGTERM, &note, nullptr);
        sigaction(SIGWINCH, &note, nullptr);

        SignalLater(SIGWINCH, milliseconds(100));
        const ChildRun resized =
            RunChild({"sh", "-c", "sleep 0.4; exit 5"}, "", milliseconds(10000));
        if (resized.end != ChildRun::End::Exited || resized.status != 5) std::_Exit(1);
        if (gNoted != SIGWINCH) std::_Exit(2);  // taken once the wait was over

        SignalLater(SIGTERM, milliseconds(200));
        const auto began = Clock::now();
        const ChildRun ended = RunChild({"sh", "-c", "echo $$ > '" + pids + "'; exec sleep 60"}, "",
                                        milliseconds(30000));
        if (ended.end != ChildRun::End::Interrupted) std::_Exit(3);
        if (Clock::now() - began > std::chrono::seconds(5)) std::_Exit(4);
        if (gNoted != SIGTERM) std::_Exit(5);
        const std::vector<pid_t> started = PidsIn(pids);
        if (started.size() != 1 || !EndsSoon(started[0])) std::_Exit(6);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv
