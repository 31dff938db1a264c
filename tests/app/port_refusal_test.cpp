// The ports as a user names them at start-up. A device that cannot carry the programmer's
// handshake, a pseudo-terminal (what socat or a bridge gives), is refused with status 2 and the
// reason, before anything is sent, on standard error and in the trace alike; the same kind of
// device with modem lines (the emulated line of tests/link/emulated_line_test.cpp) carries a
// READ and a WRITE. The environment names the ports that no option names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/pty_pair.hpp"
#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PortRefusal, APseudoTerminalIsRefusedAtStartWithTheReason) {
  PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  TempDir dir;
  const std::string why = "COM1 (" + pty.path() +
                          ") has no modem control lines (RTS, DTR, DSR); the programmer's "
                          "handshake needs them: connect it to a serial port or USB adapter "
                          "with those lines";
  const CommandResult ran =
      RunShell("cd " + ShellQuote(dir.path().string()) + " && " + ShellQuote(KV_BINARY_PATH) +
               " --com1 " + ShellQuote(pty.path()) + " --trace trace.txt --batch R");
  EXPECT_EQ(ran.status, 2) << ran.output;
  EXPECT_EQ(ran.output, "kv5136: " + why + "\n");
  const std::string trace = ReadText(dir.path() / "trace.txt");
  EXPECT_EQ(trace.rfind("\n== COM1 cannot be opened, ", 0), 0u) << trace;
  EXPECT_TRUE(trace.ends_with("\n     0.000 ms  " + why + "\n")) << trace;
  EXPECT_EQ(pty.take(1), std::vector<std::uint8_t>{}) << "something was sent";
}

// The ports a batch run finds through the environment, as a script that sets them once runs
// it: the variable binds its port, the option wins over it, and a device named alone is the
// device of that name in /dev.
TEST(PortRefusal, ThePortVariablesBindThePortsAndAnOptionWins) {
  TempDir dir;
  struct Case {
    std::string run;
    int status;
    std::string said;  // the start of what the program said
  };
  const std::string program = ShellQuote(KV_BINARY_PATH);
  const Case kCases[] = {
      {"KV5136_COM1=sim " + program + " --batch B", 0, "B: ...  BLANK OK  ..."},
      {"KV5136_COM1=none " + program + " --batch B", 255, "\aRS232 not available"},
      {"KV5136_COM1=none " + program + " --com1 sim --batch B", 0, "B: ...  BLANK OK  ..."},
      {"KV5136_COM1=sim KV5136_COM2=kv5136-no-such-port " + program + " --batch B", 2,
       "kv5136: Cannot open /dev/kv5136-no-such-port: "},
  };
  for (const Case& c : kCases) {
    const CommandResult ran = RunShell("cd " + ShellQuote(dir.path().string()) + " && " + c.run);
    EXPECT_EQ(ran.status, c.status) << c.run << ": " << ran.output;
    EXPECT_EQ(ran.output.rfind(c.said, 0), 0u) << c.run << ": " << ran.output;
  }
}

}  // namespace
}  // namespace kv::test
