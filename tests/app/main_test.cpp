// The program as a process: what it does at start-up before any screen is drawn.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace {

struct Ended {
  int status = -1;
  std::string errors;  // what it wrote on stderr
};

// Runs the program with `--com1 sim` in a current directory that is removed before it starts.
Ended RunInRemovedDirectory() {
  kv::test::TempDir gone;
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    ::dup2(pipe[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (::chdir(gone.path().c_str()) != 0 || ::rmdir(gone.path().c_str()) != 0) ::_exit(97);
    ::execl(KV_BINARY_PATH, KV_BINARY_PATH, "--com1", "sim", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(pipe[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    ended.errors.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

TEST(StartUp, WithoutACurrentDirectoryTheProgramSaysSoAndEnds) {
  const Ended ended = RunInRemovedDirectory();
  EXPECT_EQ(ended.status, 2) << ended.errors;
  EXPECT_EQ(ended.errors.rfind("kv5136: cannot use the current directory: ", 0), 0u)
      << ended.errors;
}

// Runs the program on a pseudo-terminal of its own with the given arguments and TERM; stderr
// goes to a pipe. A program that has not ended after ten seconds is killed (status -1). `modes`
// receives the terminal's modes after the end.
Ended RunOnTerminal(const std::vector<std::string>& args, const std::string& term,
                    termios* modes = nullptr) {
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    ::close(pipe[0]);
    ::dup2(pipe[1], STDERR_FILENO);
    ::setenv("TERM", term.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(KV_BINARY_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KV_BINARY_PATH, argv.data());
    ::_exit(98);
  }
  ::close(pipe[1]);
  Ended ended;
  int status = 0;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{master, POLLIN, 0}, {pipe[0], POLLIN, 0}};
    ::poll(fds, 2, 20);
    char buffer[4096];
    if (fds[0].revents & POLLIN) [[maybe_unused]]
      auto n = ::read(master, buffer, sizeof buffer);
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
      if (n > 0) ended.errors.append(buffer, static_cast<std::size_t>(n));
    }
    done = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    ended.errors.append(buffer, static_cast<std::size_t>(n));
  if (modes != nullptr) ::tcgetattr(master, modes);
  ::close(pipe[0]);
  ::close(master);
  ended.status = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

// What the program cannot work with is refused at start-up with a message and status 2: a
// terminal that cannot place the cursor, its own terminal as the serial device, a scenario or a
// kept chip that is no regular file or too large, a state directory that is none.
TEST(StartUp, UnusableTerminalsDevicesAndFilesAreRefused) {
  kv::test::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir.path() / "big.txt").string();
  {
    std::ofstream out(big);
    for (int i = 0; i < 70000; ++i) out << "# a comment line\n";
  }
  const auto state = dir.path() / "state";
  std::filesystem::create_directory(state);
  ASSERT_EQ(::mkfifo((state / "socket1.bin").c_str(), 0600), 0);
  const auto wrongSize = dir.path() / "wrong";
  std::filesystem::create_directory(wrongSize);
  std::ofstream(wrongSize / "socket1.bin") << "short";

  struct Case {
    std::vector<std::string> args;
    std::string term;
    std::string said;  // a part of the message on stderr
  };
  const std::string sim = "sim";
  const Case cases[] = {
      {{"--com1", sim}, "dumb", "\"dumb\" cannot place the cursor"},
      {{"--com1", "/dev/tty"}, "xterm", "/dev/tty is the terminal the program runs on"},
      {{"--com1", sim, "--sim-scenario", fifo}, "xterm", "not a regular file"},
      {{"--com1", sim, "--sim-scenario", "/dev/zero"}, "xterm", "not a regular file"},
      {{"--com1", sim, "--sim-scenario", big}, "xterm", "larger than 1 MiB"},
      {{"--com1", sim, "--sim-state", ""}, "xterm", "needs a directory"},
      {{"--com1", sim, "--sim-state", big}, "xterm", "is not a directory"},
      {{"--com1", sim, "--sim-state", state.string()}, "xterm", "is not a regular file"},
      {{"--com1", sim, "--sim-state", wrongSize.string()}, "xterm", "holds 5 bytes"},
      // A FIFO that nobody reads would hold the start up; the screen's own terminal would
      // have the trace or the print written under the screen.
      {{"--com1", sim, "--trace", fifo}, "xterm", "no program reads from it"},
      {{"--com1", sim, "--trace", "/dev/tty"},
       "xterm",
       "/dev/tty is the terminal the program runs on"},
      {{"--com1", sim, "--trace", "/dev/stdout"},
       "xterm",
       "/dev/stdout is the terminal the program runs on"},
      {{"--com1", sim, "--printer", "/dev/tty"},
       "xterm",
       "--printer: /dev/tty is the terminal the program runs on"},
      {{"--com1", sim, "--printer", "/dev/stdout"},
       "xterm",
       "/dev/stdout is the terminal the program runs on"},
      // A file in a directory that does not exist can take no print, nor hold a trace.
      {{"--com1", sim, "--printer", "/nonexistent-kv5136/p.txt"},
       "xterm",
       "kv5136: cannot open the printer file '/nonexistent-kv5136/p.txt': No such file or "
       "directory\n"},
      {{"--com1", sim, "--trace", "/nonexistent-kv5136/t.txt"},
       "xterm",
       "kv5136: cannot open the trace file '/nonexistent-kv5136/t.txt': No such file or "
       "directory\n"},
      // A redirected standard error is no terminal: a fine trace, and the start goes on to the
      // port that follows it.
      {{"--trace", "/dev/stderr", "--com1", "/nonexistent-kv5136/ttyUSB0"},
       "xterm",
       "Cannot open /nonexistent-kv5136/ttyUSB0"},
  };
  for (const Case& c : cases) {
    const std::string what = c.args.back() + " (TERM=" + c.term + ")";
    termios after{};
    const Ended ended = RunOnTerminal(c.args, c.term, &after);
    EXPECT_EQ(ended.status, 2) << what << ": " << ended.errors;
    EXPECT_NE(ended.errors.find(c.said), std::string::npos) << what << ": " << ended.errors;
    // The user's terminal as it was: cooked, echoing, with its signals and its speed.
    EXPECT_TRUE((after.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG)) << what;
    EXPECT_NE(cfgetospeed(&after), B0) << what;
  }
}

// The command line is checked before anything else: -h is --help, and a wrong or repeated
// option ends the program with status 2 and a word on stderr, before any terminal is needed.
TEST(StartUp, TheCommandLineIsCheckedFirst) {
  struct Case {
    std::string args;
    int status;
    std::string said;  // the start of the output
  };
  const Case cases[] = {
      {"-h", 0, "Usage: "},
      {"--com1 sim --com1 none", 2, "kv5136: option '--com1' given twice\n"},
      {"--drive a=/ --drive=A=/tmp", 2, "kv5136: option '--drive' names drive A: twice\n"},
      {"--bogus", 2, "kv5136: unrecognized option '--bogus'\n"},
  };
  for (const Case& c : cases) {
    const kv::test::CommandResult ran =
        kv::test::RunShell(std::string(KV_BINARY_PATH) + " " + c.args);
    EXPECT_EQ(ran.status, c.status) << c.args << ": " << ran.output;
    EXPECT_EQ(ran.output.rfind(c.said, 0), 0u) << c.args << ": " << ran.output;
  }
}

// A save in place that a killed program left cut off is named at the next start, once, on
// standard error before anything else happens, and both the file and the copy of its old
// contents stay as they are; a copy beside a file of a drive is found as well.
TEST(StartUp, ASaveCutOffByAKillIsNamedAtTheNextStart) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  kv::test::TempDir dir;
  const std::filesystem::path here = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(here / "drive");
  const std::string copy = ".ROM.BIN.kv5136-old-" + std::to_string(ended) + "-0";
  std::ofstream(here / "ROM.BIN") << "torn";
  std::ofstream(here / copy) << "old";
  std::ofstream(here / "drive" / "FW.HEX") << "torn";
  std::ofstream(here / "drive" / (".FW.HEX.kv5136-old-" + std::to_string(ended) + "-3")) << "old";
  const kv::test::CommandResult ran =
      kv::test::RunShell("cd " + kv::test::ShellQuote(here.string()) + " && " + KV_BINARY_PATH +
                         " --com1 sim --drive B=drive --batch 'T A11' 2>&1 >/dev/null");
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ran.output,
            "kv5136: a save of " + (here / "ROM.BIN").string() +
                " was cut off before it was complete; its old contents are kept in " +
                (here / copy).string() + " (both files are left as they are)\n" +
                "kv5136: a save of " + (here / "drive" / "FW.HEX").string() +
                " was cut off before it was complete; its old contents are kept in " +
                (here / "drive" / (".FW.HEX.kv5136-old-" + std::to_string(ended) + "-3")).string() +
                " (both files are left as they are)\n");
  std::ifstream file(here / "ROM.BIN");
  std::ifstream kept(here / copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "torn");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

}  // namespace
