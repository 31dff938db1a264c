// A device that cannot carry the programmer's handshake, as a user meets it: a pseudo-terminal
// (what socat or a bridge gives) named as the port is refused at start-up with status 2 and
// the reason, before anything is sent, on standard error and in the trace alike. The same kind
// of device with modem lines (the emulated line of tests/link/emulated_line_test.cpp) carries a
// READ and a WRITE.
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

}  // namespace
}  // namespace kv::test
