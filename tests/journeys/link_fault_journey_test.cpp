// Every link fault of the simulated programmer in a real terminal: a READ meets each fault in
// turn, shows its message (or the wait that only Esc ends), and the READ after it works. The
// line trace of the session records every one of these operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

struct FaultCase {
  std::string fault;    // the scenario's fault statement, without "operation N"
  std::string wait;     // a wait text that stays until Esc, or empty
  std::string message;  // row 23 after the operation
};

TEST(LinkFaultJourney, EveryFaultShowsItsMessageAndTheNextReadWorks) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  const std::string kTimeOut = "                    Communication time out !!";
  const std::string kIllegal = "                    Illegal data to be received !!";
  const std::string kOk = "                    ...  READ OK  ...";
  const std::vector<FaultCase> cases = {
      {"fault lost", "", kTimeOut},
      {"fault never-ready", "-- Wait to transmit data --", ""},
      {"fault no-reply", "-- Wait to receive data --", ""},
      {"fault bad-checksum at record 1", "", kIllegal},
      {"fault wrong-type", "", kIllegal},
      {"fault reply-length", "", kIllegal},
      {"fault noise at record 2", "", kOk},
      {"fault parity", "", kIllegal},
      {"fault framing", "", "                    Communication error !!"},
      {"fault extra-byte", "", kIllegal},
      {"fault missing-byte", "", kIllegal},
      // DSR stays on for good: from here on every operation times out.
      {"fault dsr-stuck", "", kTimeOut},
  };
  TempDir dir;
  WriteBytes(dir.path() / "DEFAULT.SYS", DefaultSysBytes(8, 0x0000, 0x0100, 0x0000));
  // Each fault strikes one READ, and a clean READ follows. The device numbers the requests
  // it receives; the one that never-ready holds back never reaches it.
  std::string scenario;
  int received = 0;
  for (const FaultCase& c : cases) {
    scenario += c.fault + " operation " + std::to_string(received + 1) + "\n";
    received += c.fault == "fault never-ready" ? 1 : 2;
  }
  WriteText(dir.path() / "faults.sim", scenario);

  TmuxSession s(dir.path(),
                {"--com1", "sim", "--sim-scenario", "faults.sim", "--trace", "line.log"});
  ASSERT_TRUE(PastBanner(s));
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(s.command('R'));
    if (!c.wait.empty()) {
      ASSERT_TRUE(s.waitFor(c.wait));
      s.key("Escape");
    }
    ASSERT_TRUE(s.waitForRow(23, c.message));
    if (c.fault == "fault dsr-stuck") break;
    ASSERT_TRUE(s.command('R'));
    ASSERT_TRUE(s.waitForRow(23, kOk));
  }
  // The program itself still answers: T shows the catalogue, Esc comes back.
  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(s.waitFor("SELECT TYPE:"));
  s.key("Escape");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: T"));

  const std::vector<std::uint8_t> bytes = ReadBytes(dir.path() / "line.log");
  const std::string trace(bytes.begin(), bytes.end());
  auto count = [&trace](const std::string& text) {
    std::size_t n = 0;
    for (auto at = trace.find(text); at != std::string::npos; at = trace.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(
      count("== READ (operation 01), EPROM mode, COM1 (simulated programmer) at 9600 baud, 7O1"),
      2 * cases.size() - 1);
  EXPECT_EQ(count("result: link ok, result code 00"), cases.size());  // noise reads well
  EXPECT_EQ(count("result: link aborted by Esc"), 2u);
  EXPECT_EQ(count("result: link time out"), 2u);
  EXPECT_EQ(count("result: link line error"), 1u);
  EXPECT_EQ(count("result: link illegal data"), 6u);
  EXPECT_GE(count(" WRONG, expected "), 1u) << "the bad checksum";
  EXPECT_GE(count("between records: \""), 1u) << "the noise";
}

}  // namespace
}  // namespace kv::test
