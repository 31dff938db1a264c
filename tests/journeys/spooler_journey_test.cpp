// Printing to the spooler in a real terminal, against stand-in lpstat and lp programs first on
// the program's PATH: a queue that does not exist is "Printer not ready !!" and nothing goes to
// lp; a job that lp refuses anyway is told on standard error after the terminal is restored, in
// words that cannot act on the terminal; nothing lp starts outlives the program; and SIGTERM
// while lp hangs ends the program at once, with lp.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The program runs with the directory "spool" first on its PATH; its standard error goes to
// errors.txt.
constexpr const char* kWithStandIns = "PATH=\"$PWD/spool:$PATH\" \"$@\" 2> errors.txt";

void StandIn(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::create_directories(dir / "spool");
  WriteText(dir / "spool" / name, "#!/bin/sh\n" + body);
  fs::permissions(dir / "spool" / name, fs::perms::owner_all);
}

// The SIGTERM test also calls this on a pid file that may not be there yet and on the /proc entry
// of a process that may be gone; both uses count on an empty string then.
std::string TextOf(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// P over the first 16 bytes of the buffer.
bool PrintSixteenBytes(TmuxSession& s) {
  // Stops with false at the first prompt that does not echo, so that the caller's ASSERT ends the
  // test there. The end address is hexadecimal and inclusive: 0 to f is 16 bytes, named 0000-000F
  // in the job title.
  if (!s.command('P')) return false;
  if (!s.typeEchoed("START ADDRESS OF PRINT :", "0")) return false;
  s.key("Enter");
  if (!s.typeEchoed("END   ADDRESS OF PRINT :", "f")) return false;
  s.key("Enter");
  return true;
}

// Only gives the answer; the callers follow with waitForExit, which also yields the exit status.
bool ExitConfirmed(TmuxSession& s) {
  if (!s.command('X') || !s.typeEchoed("Exit (Y/N) ?", "Y")) return false;
  s.key("Enter");
  return true;
}

TEST(SpoolerJourney, AQueueThatDoesNotExistIsNotReadyAndNothingIsPrinted) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  StandIn(dir.path(), "lpstat",
          "echo 'lpstat: Invalid destination name in list \"NOSUCHQ\".' >&2\nexit 1\n");
  // Whatever lp is given lands in spool/lp.input, because $0 is the script's own path. The mere
  // existence of that file therefore shows that lp was run.
  StandIn(dir.path(), "lp",
          "/bin/cat > \"$0.input\"\necho 'lp: The printer or class does not exist.' >&2\n"
          "exit 1\n");
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", "lp:NOSUCHQ"}, kWithStandIns);
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('P'));
  ASSERT_TRUE(s.waitFor("Printer not ready !!"));
  // The message alone would not show where P stopped; the missing prompt shows that it gave up
  // before asking for addresses.
  EXPECT_EQ(s.screen().find("START ADDRESS OF PRINT"), std::string::npos) << s.screen();
  ASSERT_TRUE(ExitConfirmed(s));
  EXPECT_EQ(s.waitForExit(), 0);
  // Looked at after the exit, so that an lp started late in the session would be noticed too.
  EXPECT_FALSE(fs::exists(dir.path() / "spool" / "lp.input")) << "lp was given the print";
}

TEST(SpoolerJourney, AJobThatLpRefusesIsToldAfterTheTerminalIsRestored) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  StandIn(dir.path(), "lpstat", "echo 'Lab accepting requests since Mon 01 Jan 2024'\n");
  // Keeps its arguments one to a line and reads the whole print before it fails, so the refusal
  // comes from the exit status and the message, not from a pipe closed early.
  StandIn(dir.path(), "lp",
          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
          "/bin/cat > /dev/null\necho 'lp: Unable to print: quota exceeded' >&2\nexit 1\n");
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", "lp:Lab"}, kWithStandIns);
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(PrintSixteenBytes(s));
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: P"));
  EXPECT_EQ(s.screen().find("Printer not ready"), std::string::npos) << s.screen();
  ASSERT_TRUE(ExitConfirmed(s));
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
  // One argument per line, so a title split at its spaces would show up here as extra lines.
  EXPECT_EQ(TextOf(dir.path() / "spool" / "lp.args"),
            "-d\nLab\n-o\nraw\n-t\nkv5136 device buffer 0000-000F\n");
  EXPECT_EQ(TextOf(dir.path() / "errors.txt"),
            "kv5136: lp refused the print \"kv5136 device buffer 0000-000F\": lp: Unable to "
            "print: quota exceeded\n");
}

// An lp that leaves its work to a process in a session of its own and refuses the job in
// words with escape sequences and control characters in them: nothing of it is left once the
// program has ended, and what it said reaches the terminal on one line that cannot act on it.
TEST(SpoolerJourney, NothingOfLpOutlivesTheProgramAndItsWordsCannotActOnTheTerminal) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  StandIn(dir.path(), "lpstat", "echo 'Lab accepting requests since Mon 01 Jan 2024'\n");
  StandIn(dir.path(), "lp",
          "/bin/cat > /dev/null\nsetsid /bin/sleep 60 &\necho $! > \"$0.pid\"\n"
          "printf '\\033[31mlp:\\033]0;pwned\\007 no\\033[2J room\\r\\033[0m\\nnext\\n' >&2\n"
          "exit 1\n");
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", "lp:Lab"}, kWithStandIns);
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(PrintSixteenBytes(s));
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: P"));
  ASSERT_TRUE(ExitConfirmed(s));
  EXPECT_EQ(s.waitForExit(), 0);
  const pid_t left = static_cast<pid_t>(std::atoi(TextOf(dir.path() / "spool" / "lp.pid").c_str()));
  ASSERT_GT(left, 0) << "lp did not start its process";
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(left))) << "lp's process still runs";
  EXPECT_EQ(TextOf(dir.path() / "errors.txt"),
            "kv5136: lp refused the print \"kv5136 device buffer 0000-000F\": lp: no room\n");
}

TEST(SpoolerJourney, SigtermWhileLpHangsEndsTheProgramAndLpAtOnce) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  StandIn(dir.path(), "lpstat", "echo 'Lab accepting requests since Mon 01 Jan 2024'\n");
  // exec keeps the process number that the shell wrote, so lp.pid names the sleeping process
  // itself and not a parent that has already gone.
  StandIn(dir.path(), "lp", "echo $$ > \"$0.pid\"\nexec /bin/sleep 60\n");
  TmuxSession s(dir.path(), {"--com1", "sim", "--printer", "lp:Lab"}, kWithStandIns);
  ASSERT_TRUE(PastBanner(s));
  const pid_t program = s.programPid();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(PrintSixteenBytes(s));

  const fs::path lpPid = dir.path() / "spool" / "lp.pid";
  const auto deadline = std::chrono::steady_clock::now() + TmuxSession::kWait;
  // The signal must not be sent before lp runs, or the test would pass without an lp to end.
  while (TextOf(lpPid).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // atoi gives 0 for an empty text, so a pid file that did not fill before the deadline fails the
  // next assertion.
  const pid_t lp = static_cast<pid_t>(std::atoi(TextOf(lpPid).c_str()));
  ASSERT_GT(lp, 0) << "lp did not start";

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  // The sleep lasts 60 seconds, so a program that waited for lp to finish would miss these 3.
  EXPECT_EQ(s.waitForExit(std::chrono::seconds(3)), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3));
  EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
  // An ended process has no command line in /proc, whether its entry is gone or it is still
  // waiting to be reaped.
  EXPECT_TRUE(TextOf("/proc/" + std::to_string(lp) + "/cmdline").empty()) << "lp still runs";
  EXPECT_EQ(TextOf(dir.path() / "errors.txt"),
            "kv5136: lp was ended by a signal before it took the print \"kv5136 device buffer "
            "0000-000F\"\n");
}

}  // namespace
}  // namespace kv::test
