// The real terminal end to end: a child process runs CursesTerminal on a pseudo-terminal,
// the test types into the pty's master side, reads what the child draws there, and reads the
// key bytes the child received through a pipe.
#include "platform/terminal/curses_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace kv {
namespace {

// Nothing here sleeps: every wait ends as soon as the expected bytes arrive, and the limit
// only keeps a broken build from hanging.
constexpr auto kPatience = std::chrono::seconds(10);

void putText(Screen& screen, int row, int col, std::string_view text) {
  for (char c : text) screen.at(row, col++).ch = static_cast<std::uint8_t>(c);
}

// Writes the key bytes as hexadecimal, each followed by a blank.
void reportKeys(int fd, CursesTerminal& terminal) {
  while (auto key = terminal.pollKey()) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", *key);
    [[maybe_unused]] auto n = write(fd, text, 3);
  }
}

void report(int fd, std::string_view text) {
  [[maybe_unused]] auto n = write(fd, text.data(), text.size());
}

// A child process on a pseudo-terminal of the given size.
class PtyChild {
 public:
  using Body = std::function<int(int reportFd)>;

  PtyChild(unsigned short rows, unsigned short columns, const Body& body) {
    int reportPipe[2];
    if (pipe(reportPipe) != 0) return;
    winsize size{rows, columns, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(reportPipe[0]);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      _exit(body(reportPipe[1]) & 0xFF);
    }
    close(reportPipe[1]);
    report_ = reportPipe[0];
  }

  ~PtyChild() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (report_ >= 0) close(report_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0 && report_ >= 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  const std::string& output() const { return output_; }
  const std::string& reports() const { return reports_; }

  void type(std::string_view bytes) {
    [[maybe_unused]] auto n = write(master_, bytes.data(), bytes.size());
  }

  void resize(unsigned short rows, unsigned short columns) {
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // Reads until the child's drawing (from `from` on) contains `text`.
  bool awaitOutput(std::string_view text, std::size_t from = 0) {
    return awaitUntil([&] { return output_.find(text, from) != std::string::npos; });
  }
  // Reads until the child's reports contain `text`.
  bool awaitReport(std::string_view text) {
    return awaitUntil([&] { return reports_.find(text) != std::string::npos; });
  }
  // The child's wait status once it has ended, or -1.
  int awaitExit() {
    int status = -1;
    awaitUntil([&] {
      if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
      return exited_;
    });
    if (exited_) drain(std::chrono::milliseconds(0));
    return exited_ ? status : -1;
  }

 private:
  bool awaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      drain(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Takes in whatever the child has written to the pty and the report pipe.
  void drain(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(report_, buffer, sizeof buffer);
      if (n > 0) reports_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string reports_;
};

// The child's side: opens the terminal, shows "READY" and runs `loop` until the program ends;
// reports "END <status>" and gives the status as its exit code.
int runProgram(int reportFd, const std::function<void(CursesTerminal&, Screen&)>& loop) {
  std::string error;
  auto terminal = CursesTerminal::open(error);
  if (!terminal) {
    report(reportFd, "OPEN FAILED: " + error);
    return 99;
  }
  int status = 0;
  Screen screen;
  putText(screen, 0, 0, "READY");
  try {
    loop(*terminal, screen);
  } catch (const ProgramEnd& end) {
    status = end.status;
  }
  terminal.reset();
  report(reportFd, "END " + std::to_string(status));
  return status;
}

// Reports every key until "q".
int echoKeys(int reportFd) {
  return runProgram(reportFd, [reportFd](CursesTerminal& terminal, Screen& screen) {
    for (;;) {
      terminal.waitForKey(screen);
      while (auto key = terminal.pollKey()) {
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", *key);
        report(reportFd, text);
        if (*key == 'q') return;
      }
    }
  });
}

bool terminalIsCooked(int master) {
  termios modes{};
  if (tcgetattr(master, &modes) != 0) return false;
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
}

TEST(CursesTerminal, KeysArriveAsPcKeyBytes) {
  PtyChild child(25, 80, echoKeys);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput("READY")) << child.reports();
  // Mouse reporting that another program left on is turned off, each mode and encoding.
  for (const char* off : {"\x1b[?9l", "\x1b[?1000l", "\x1b[?1002l", "\x1b[?1003l", "\x1b[?1005l",
                          "\x1b[?1006l", "\x1b[?1015l"})
    EXPECT_LT(child.output().find(off), child.output().find("READY")) << off + 1;

  struct Case {
    std::string_view typed;
    std::string_view received;
  };
  constexpr Case kCases[] = {
      {"a", "61 "},
      {"\x1bOA", "00 48 "},                // Up as the terminal description has it
      {"\x1b[A", "00 48 "},                // Up as the description lacks it
      {"\x1b[1;5D", "00 73 "},             // Ctrl+Left through the named key kLFT5
      {"\x1b[6;5~", "00 76 "},             // Ctrl+PgDn
      {"\x1bOP\x1b[21~", "00 3B 00 44 "},  // F1, F10
      {"\x7f\r\x03", "08 0D 03 "},         // Backspace, Enter, Ctrl-C as bytes
      {"\xc3\xa9z", "7A "},                // é is dropped
      {"1\x80"
       "2",
       "31 32 "},              // a stray byte costs nothing after it
      {"\x1b[M \"&9", "39 "},  // an X10 mouse report is no key
      {"\x1b", "1B "},         // a lone Esc, after the short escape delay
      {"\x1b"
       "c",
       "00 2E "},  // Alt-C: ESC and the key in one burst
      {"\x1b"
       "1",
       "00 78 "},  // Alt-1
      {"x", "78 "},
  };
  std::string expected;
  for (const Case& c : kCases) {
    child.type(c.typed);
    expected += c.received;
    ASSERT_TRUE(child.awaitReport(expected))
        << "after typing " << testing::PrintToString(std::string(c.typed)) << ": "
        << child.reports();
  }
  child.type("q");
  const int status = child.awaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(terminalIsCooked(child.master()));
}

// A flush keeps the keys that came in one burst with the key being handled, and drops the
// ones that waited while the program was busy.
TEST(CursesTerminal, AFlushKeepsABurstAndDropsWhatWaited) {
  PtyChild child(25, 80, [](int reportFd) {
    return runProgram(reportFd, [reportFd](CursesTerminal& terminal, Screen& screen) {
      terminal.waitForKey(screen);
      if (auto key = terminal.pollKey()) {  // the first key of the burst
        char text[4];
        std::snprintf(text, sizeof text, "%02X ", *key);
        report(reportFd, text);
      }
      terminal.flushKeys();
      reportKeys(reportFd, terminal);
      report(reportFd, "BUSY ");
      usleep(300'000);  // the program works; what is typed now waits unread
      terminal.flushKeys();
      reportKeys(reportFd, terminal);
      report(reportFd, "DONE");
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput("READY")) << child.reports();
  child.type(
      "ab\x1b"
      "c");
  ASSERT_TRUE(child.awaitReport("BUSY ")) << child.reports();
  child.type("x");
  ASSERT_TRUE(child.awaitReport("DONE")) << child.reports();
  EXPECT_NE(child.reports().find("61 62 00 2E BUSY DONE"), std::string::npos) << child.reports();
}

TEST(CursesTerminal, PresentSendsOnlyWhatChangedAndRingsTheBell) {
  // After its first frame the child writes a window title sequence, which moves nothing, to
  // mark where the second frame starts.
  constexpr std::string_view kMark = "\x1b]0;first frame done\x1b\\";
  PtyChild child(25, 80, [kMark](int reportFd) {
    return runProgram(reportFd, [&](CursesTerminal& terminal, Screen& screen) {
      for (int row = 1; row < 25; ++row)
        putText(screen, row, 0, std::string(80, static_cast<char>('A' + row % 26)));
      screen.at(1, 0) = Cell{0xC9, kAttrHighlight};  // ╔ in reverse
      terminal.present(screen);
      [[maybe_unused]] auto n = write(STDOUT_FILENO, kMark.data(), kMark.size());
      terminal.waitForKey(screen);
      reportKeys(reportFd, terminal);
      screen.at(5, 5).ch = 'z';
      screen.ringBell();
      terminal.waitForKey(screen);
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput(kMark));
  EXPECT_NE(child.output().find("READY"), std::string::npos);
  EXPECT_NE(child.output().find("\xe2\x95\x94"), std::string::npos);  // ╔ in UTF-8
  const std::size_t mark = child.output().find(kMark) + kMark.size();
  child.type(" ");
  ASSERT_TRUE(child.awaitOutput("\x07", mark));
  ASSERT_TRUE(child.awaitOutput("z", mark));
  // One cell and the cursor, not the 2000 cells of a full repaint.
  EXPECT_LT(child.output().size() - mark, 200u)
      << testing::PrintToString(child.output().substr(mark));
  child.type(" ");
  child.awaitExit();
}

// A band of full-width rows that the screen scrolled by one is scrolled by the terminal
// itself (a scrolling region, or delete and insert line): the moved rows are not sent again,
// only the new one and what changed on the others, even when every moved row changed too (so
// that no row looks as it did before the scroll).
TEST(CursesTerminal, AScrolledBandIsScrolledByTheTerminal) {
  constexpr std::string_view kMark = "\x1b]0;first frame done\x1b\\";
  PtyChild child(25, 80, [kMark](int reportFd) {
    return runProgram(reportFd, [&](CursesTerminal& terminal, Screen& screen) {
      for (int row = 6; row <= 21; ++row)
        putText(screen, row, 0, std::string(70, static_cast<char>('A' + row - 6)));
      terminal.present(screen);
      [[maybe_unused]] auto n = write(STDOUT_FILENO, kMark.data(), kMark.size());
      terminal.waitForKey(screen);
      reportKeys(reportFd, terminal);
      screen.scrollUp(6, 0, 21, 79);
      putText(screen, 21, 0, "NEW LINE");
      for (int row = 6; row < 21; ++row) putText(screen, row, 75, "*");
      terminal.waitForKey(screen);
      reportKeys(reportFd, terminal);
      screen.scrollDown(6, 0, 21, 79);
      putText(screen, 6, 0, "TOP LINE");
      for (int row = 7; row <= 21; ++row) putText(screen, row, 76, "*");
      terminal.waitForKey(screen);
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput(kMark));
  const std::size_t up = child.output().find(kMark) + kMark.size();
  child.type(" ");
  ASSERT_TRUE(child.awaitOutput("NEW LINE", up));
  const std::string afterUp = child.output().substr(up);
  EXPECT_LT(afterUp.size(), 400u) << testing::PrintToString(afterUp);
  for (char moved = 'B'; moved <= 'P'; ++moved)
    EXPECT_EQ(afterUp.find(std::string(10, moved)), std::string::npos)
        << moved << " sent again: " << testing::PrintToString(afterUp);

  const std::size_t down = child.output().size();
  child.type(" ");
  ASSERT_TRUE(child.awaitOutput("TOP LINE", down));
  const std::string afterDown = child.output().substr(down);
  EXPECT_LT(afterDown.size(), 400u) << testing::PrintToString(afterDown);
  for (char moved = 'B'; moved <= 'P'; ++moved)
    EXPECT_EQ(afterDown.find(std::string(10, moved)), std::string::npos)
        << moved << " sent again: " << testing::PrintToString(afterDown);
  child.type(" ");
  child.awaitExit();
}

TEST(CursesTerminal, FlushDiscardsTheSecondByteOfAnExtendedKey) {
  PtyChild child(25, 80, [](int reportFd) {
    return runProgram(reportFd, [reportFd](CursesTerminal& terminal, Screen& screen) {
      // Takes "a" and the 00h of Up, then flushes: the scan code must go too.
      std::string got;
      while (got.size() < 2) {
        terminal.waitForKey(screen);
        while (got.size() < 2) {
          auto key = terminal.pollKey();
          if (!key) break;
          got.push_back(static_cast<char>(*key));
        }
      }
      terminal.flushKeys();
      report(reportFd, "FLUSHED ");
      terminal.waitForKey(screen);
      reportKeys(reportFd, terminal);
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput("READY"));
  child.type("a\x1bOA");
  ASSERT_TRUE(child.awaitReport("FLUSHED "));
  child.type("z");
  ASSERT_TRUE(child.awaitReport("FLUSHED 7A END 0")) << child.reports();
}

TEST(CursesTerminal, EndSignalsUnwindAndRestoreTheTerminal) {
  for (int signo : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signo));
    PtyChild child(25, 80, echoKeys);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.awaitOutput("READY"));
    const std::size_t mark = child.output().size();
    kill(child.pid(), signo);
    const int status = child.awaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signo);
    EXPECT_NE(child.reports().find("END " + std::to_string(128 + signo)), std::string::npos);
    EXPECT_NE(child.output().find("\x1b[?1049l", mark), std::string::npos)
        << "the alternate screen was not left";
    EXPECT_TRUE(terminalIsCooked(child.master()));
  }
}

TEST(CursesTerminal, CrashRestoresTheTerminal) {
  PtyChild child(25, 80, [](int reportFd) {
    return runProgram(reportFd, [reportFd](CursesTerminal& terminal, Screen& screen) {
      terminal.present(screen);
      report(reportFd, "SHOWN ");
      std::terminate();  // what an uncaught exception comes to
    });
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitReport("SHOWN "));
  const int status = child.awaitExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::size_t ready = child.output().find("READY");
  ASSERT_NE(ready, std::string::npos);
  EXPECT_NE(child.output().find("\x1b[?1049l", ready), std::string::npos);
  EXPECT_TRUE(terminalIsCooked(child.master()));
}

TEST(CursesTerminal, SmallTerminalIsAskedToGrowAndKeepsTheKeys) {
  PtyChild child(10, 40, echoKeys);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.awaitOutput("\x1b[8;25;80t"));
  // This terminal does not grow by itself: the notice stands in for the screen.
  ASSERT_TRUE(child.awaitOutput("Please"));
  child.type("k");
  ASSERT_TRUE(child.awaitReport("6B "));
  EXPECT_EQ(child.output().find("READY"), std::string::npos);
  child.resize(3, 10);
  child.type("\x1b[B");
  ASSERT_TRUE(child.awaitReport("6B 00 50 "));
  child.resize(30, 100);
  ASSERT_TRUE(child.awaitOutput("READY"));
  child.type("q");
  const int status = child.awaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CursesTerminal, RefusesWhatIsNoTerminal) {
  // Standard input of the test run is no terminal under CI; make sure of it in a child.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    std::string error;
    auto terminal = CursesTerminal::open(error);
    _exit(terminal == nullptr && !error.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kv
