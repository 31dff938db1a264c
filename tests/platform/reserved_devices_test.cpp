// The consoles and the screen's terminal, from device numbers alone. A temporary directory
// stands in for /dev, with plain files and pseudo-terminals standing in for the consoles; the
// machine's own console is never looked at.
#include "platform/reserved_devices.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/pty_pair.hpp"
#include "platform/serial/posix_serial.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::PtyPair;
using test::TempDir;

TEST(ConsoleCovers, TheForegroundConsoleCoversEveryVirtualConsole) {
  struct Case {
    unsigned consoleMajor, consoleMinor, deviceMajor, deviceMinor;
    bool covered;
  };
  constexpr Case kCases[] = {
      {4, 64, 4, 64, true},   // ttyS0 is ttyS0
      {4, 64, 4, 65, false},  // not ttyS1
      {4, 64, 4, 1, false},   // nor a virtual console
      {4, 0, 4, 0, true},     // tty0 is whichever virtual console is in front
      {4, 0, 4, 1, true},     {4, 0, 4, 63, true}, {4, 0, 4, 64, false},  // but no serial port
      {4, 1, 4, 2, false},                                                // tty1 is only itself
      {5, 1, 5, 1, true},                                                 // /dev/console
      {5, 1, 5, 0, false},                                                // is not /dev/tty
      {229, 0, 229, 0, true},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(consoleCovers(makedev(c.consoleMajor, c.consoleMinor),
                            makedev(c.deviceMajor, c.deviceMinor)),
              c.covered)
        << c.consoleMajor << ":" << c.consoleMinor << " over " << c.deviceMajor << ":"
        << c.deviceMinor;
}

// /dev/console, the devices the kernel lists (by any name that leads to them), and nothing
// else.
TEST(IsConsole, AnyNameThatLeadsToAConsoleDeviceIsOne) {
  PtyPair listed;
  PtyPair other;
  if (!listed.ok() || !other.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  TempDir dir;
  const fs::path dev = dir.path() / "dev";
  fs::create_directory(dev);
  std::ofstream(dev / "console") << "";  // stands in for /dev/console
  std::ofstream(dev / "ttyS0") << "";    // a console the list names
  std::ofstream(dev / "ttyS1") << "";    // a serial port that is none
  fs::create_symlink(listed.path(), dev / "hvc0");
  fs::create_symlink(dev / "console", dir.path() / "to-console");
  fs::create_symlink(listed.path(), dir.path() / "by-id");

  struct Case {
    std::optional<std::string> list;
    fs::path path;
    bool console;
  };
  const std::string procConsoles =
      "ttyS0                -W- (EC p a)    4:64\nhvc0                 -W- (E  p  )  229:0\n";
  const Case kCases[] = {
      {"ttyS0 hvc0\n", dev / "console", true},
      {"ttyS0 hvc0\n", dir.path() / "to-console", true},
      {"ttyS0 hvc0\n", dev / "ttyS0", true},
      {"ttyS0 hvc0\n", dev / "." / "ttyS0", true},
      {"ttyS0 hvc0\n", dev / "ttyS1", false},
      {"ttyS0 hvc0\n", listed.path(), true},  // the device the listed name stands for
      {"ttyS0 hvc0\n", dir.path() / "by-id", true},
      {"ttyS0 hvc0\n", other.path(), false},
      {"ttyS0 hvc0\n", dev / "no-such-device", false},
      {"ttyS10\n", dev / "ttyS1", false},  // whole names only
      {procConsoles, dev / "ttyS0", true},
      {procConsoles, listed.path(), true},
      {procConsoles, dev / "ttyS1", false},
      {"../dev/ttyS1 .. .\n", dev / "ttyS1", false},  // no names outside the directory
      {std::nullopt, dev / "console", true},          // without the list, /dev/console is still one
      {std::nullopt, dev / "ttyS0", false},
      {std::nullopt, listed.path(), false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(isConsole(c.path, {dev, c.list}), c.console)
        << c.path << " with the list " << testing::PrintToString(c.list);
}

// The screen is drawn on a pseudo-terminal here, named by its path, by /proc/self/fd/N (what
// /dev/stdout and /dev/stderr are) and by /dev/tty; a redirected descriptor is no terminal.
TEST(IsOwnTerminal, TheScreensTerminalByAnyNameAndNothingElse) {
  PtyPair screen;
  PtyPair other;
  if (!screen.ok() || !other.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  TempDir dir;
  const int screenFd = ::open(screen.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(screenFd, 0);
  const fs::path file = dir.path() / "trace.txt";
  std::ofstream(file) << "";
  const int fileFd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fileFd, 0);
  ASSERT_GE(nullFd, 0);
  const std::array<int, 3> descriptors{fileFd, screenFd, nullFd};
  auto fd = [](int n) { return fs::path("/proc/self/fd") / std::to_string(n); };

  struct Case {
    fs::path path;
    bool terminal;
  };
  const Case kCases[] = {
      {screen.path(), true}, {fd(screenFd), true},
      {"/dev/tty", true},    {other.path(), false},
      {file, false},         {fd(fileFd), false},
      {"/dev/null", false},  // the same device as a descriptor, but that is no terminal
      {fd(nullFd), false},   {dir.path() / "none", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(isOwnTerminal(c.path, descriptors), c.terminal) << c.path;

  const ConsoleList consoles{dir.path(), std::nullopt};
  std::ofstream(dir.path() / "console") << "";
  EXPECT_EQ(reservedDeviceReason(fd(screenFd), consoles, descriptors),
            fd(screenFd).string() + " is the terminal the program runs on");
  EXPECT_EQ(reservedDeviceReason(dir.path() / "console", consoles, descriptors),
            (dir.path() / "console").string() + " is the system console");
  EXPECT_EQ(reservedDeviceReason(file, consoles, descriptors), std::nullopt);
  ::close(screenFd);
  ::close(fileFd);
  ::close(nullFd);
}

// A session whose controlling terminal is a pseudo-terminal, with standard input and output
// on /dev/null and standard error on another pseudo-terminal, as in a batch run started with
// "</dev/null >steps.txt 2>/dev/pts/N". The controlling terminal is the program's own by every
// name, its own device name included, for the trace and for a serial line alike; the terminal
// of standard error alone is not, so that a trace can go there.
TEST(IsOwnTerminal, TheSessionsTerminalByItsOwnNameButNotAnotherOnStandardError) {
  PtyPair controlling;
  PtyPair errors;
  if (!controlling.ok() || !errors.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  enum Fault { kNoSession = 1, kOwnName = 2, kDevTty = 4, kErrorTerminal = 8, kSerialLine = 16 };
  constexpr int kNoControllingTerminal = 100;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session of its own, which takes the first terminal it opens as its controlling one.
    if (::setsid() < 0) ::_exit(kNoSession);
    const int terminal = ::open(controlling.path().c_str(), O_RDWR);
    pid_t session = 0;
    if (terminal < 0 || ::ioctl(terminal, TIOCGSID, &session) != 0 || session != ::getsid(0))
      ::_exit(kNoControllingTerminal);
    const int null = ::open("/dev/null", O_RDWR);
    const int error = ::open(errors.path().c_str(), O_RDWR | O_NOCTTY);
    if (null < 0 || error < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(error, 2) < 0)
      ::_exit(kNoSession);
    int faults = 0;
    if (!isOwnTerminal(fs::path(controlling.path()))) faults |= kOwnName;
    if (!isOwnTerminal(fs::path("/dev/tty"))) faults |= kDevTty;
    if (isOwnTerminal(fs::path(errors.path())) || isOwnTerminal(fs::path("/dev/stderr")))
      faults |= kErrorTerminal;
    std::string why;
    if (PosixSerialLine::open(controlling.path(), why) != nullptr ||
        why != controlling.path() + " is the terminal the program runs on, not a serial device")
      faults |= kSerialLine;
    ::_exit(faults);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoControllingTerminal)
    GTEST_SKIP() << "a new session cannot take a pseudo-terminal for its own here";
  const int faults = WEXITSTATUS(status);
  EXPECT_EQ(faults & kNoSession, 0) << "the child could not set up its session";
  EXPECT_EQ(faults & kOwnName, 0) << "the controlling terminal by its own name";
  EXPECT_EQ(faults & kDevTty, 0) << "/dev/tty";
  EXPECT_EQ(faults & kErrorTerminal, 0) << "standard error's terminal is taken for the program's";
  EXPECT_EQ(faults & kSerialLine, 0) << "the serial line is not refused on the terminal";
}

}  // namespace
}  // namespace kv
