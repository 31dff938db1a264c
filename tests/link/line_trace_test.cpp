// The line trace against the simulated programmer, through the menus: a READ decoded record by
// record, a record whose checksum the programmer got wrong, and a character whose handshake
// broke off, listed line change by line change.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/line_trace.hpp"
#include "shell/program.hpp"
#include "simulator/scenario.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

constexpr std::size_t kTimeColumns = 15;  // "   123.456 ms  "

// A machine whose COM1 is the simulated programmer, watched by a trace that writes into `log`.
struct TracedMachine {
  explicit TracedMachine(const std::string& scenario = "") {
    SimulatorOptions options;
    const ScenarioParse parsed = ParseScenario(scenario, t.dir.path());
    if (parsed.scenario) options.scenario = *parsed.scenario;
    EXPECT_TRUE(parsed.scenario) << parsed.error;
    t.ports.set(0, std::make_unique<Uart8250>(
                       trace.watch(std::make_unique<SimulatedProgrammer>(t.clock, options), 0)));
    t.m().link.observer = &trace;
  }

  // The log's lines without their time column (the milliseconds since the operation began).
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& [at, text] : timedLines()) out.push_back(text);
    return out;
  }
  std::vector<std::pair<double, std::string>> timedLines() const {
    std::vector<std::pair<double, std::string>> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      double at = -1;
      if (!line.empty() && line.rfind("==", 0) != 0) {
        if (line.compare(10, 3, " ms") == 0) at = std::stod(line.substr(0, 10));
        line = line.substr(kTimeColumns);
      }
      out.emplace_back(at, line);
    }
    return out;
  }

  test::TestMachine t{/*withPort=*/false};
  std::string log;
  LineTrace trace{t.clock, [this](std::string_view text) { log += text; },
                  [] { return std::string("2026-12-22 10:00:00"); }};
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

const std::string kFullLine =
    "      FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "
    "FF FF FF";

TEST(LineTrace, AReadIsDecodedRecordByRecord) {
  TracedMachine traced;
  traced.t.type(" ");               // banner
  traced.t.type("A\r0\r100\r0\r");  // window 0000/0100/0000: two data records
  traced.t.type("R\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    ...  READ OK  ...");

  const std::vector<std::string> expected = {
      "",
      "== READ (operation 01), EPROM mode, COM1 at 9600 baud, 7O1, 2026-12-22 10:00:00",
      "PC->  request  type 00  address 0000  count 08  checksum EC right",
      "      00 08 01 02 00 00 00 01",
      "      = EPROM mode, type 8, operation 01, algorithm 2, device address 0000, length 0100",
      "<-PRG reply    type 00  address 0000  count 04  checksum FD right",
      "      00 00 00 FF",
      "      = result code 00, failed devices 00, device checksum FF00",
      "<-PRG data     type 00  address 0000  count 80  checksum 00 right",
      kFullLine,
      kFullLine,
      kFullLine,
      kFullLine,
      "<-PRG data     type 00  address 0080  count 80  checksum 80 right",
      kFullLine,
      kFullLine,
      kFullLine,
      kFullLine,
      "<-PRG end      type 01  address 0000  count 00  checksum FF right",
      "result: link ok, result code 00",
  };
  EXPECT_EQ(Joined(traced.lines()), Joined(expected)) << traced.log;
}

TEST(LineTrace, AWrongChecksumFromTheProgrammerIsMarked) {
  TracedMachine traced("fault bad-checksum at record 1\n");
  traced.t.type(" ");
  traced.t.type("A\r0\r100\r0\r");
  traced.t.type("R\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    Illegal data to be received !!");

  const std::vector<std::string> lines = traced.lines();
  // The programmer sent the first data record with its checksum one off; the PC stopped there.
  const std::vector<std::string> tail(lines.end() - 6, lines.end());
  EXPECT_EQ(tail[0], "<-PRG data     type 00  address 0000  count 80  checksum 01 WRONG")
      << traced.log;
  EXPECT_EQ(tail[5], "result: link illegal data") << traced.log;
}

TEST(LineTrace, ABrokenHandshakeIsListedChangeByChange) {
  // The programmer stops before character 5 of its reply: DSR never comes for it.
  TracedMachine traced("fault lost at reply char 5\n");
  traced.t.type(" ");
  traced.t.type("B\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    Communication time out !!");

  const std::vector<std::string> lines = traced.lines();
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  const std::vector<std::string> expected = {
      "PC->  DTR off, RTS on",
      "PC->  DTR off, RTS off",
      "<-PRG incomplete record: \":0400\"",
      "result: link time out",
  };
  EXPECT_EQ(Joined(tail), Joined(expected)) << traced.log;
  // RTS stood for the one second of the wait before the PC gave up.
  const auto timed = traced.timedLines();
  const double asked = timed[timed.size() - 4].first;
  const double gaveUp = timed[timed.size() - 3].first;
  EXPECT_GE(gaveUp - asked, 1000.0) << traced.log;
  EXPECT_LT(gaveUp - asked, 1100.0) << traced.log;
}

// The trace only watches: the line's own timetable (the simulated programmer's) reaches the
// driver's waits through it unchanged.
TEST(LineTrace, AWatchedLineKeepsItsTimetable) {
  class TimedLine final : public test::SilentLine {
   public:
    std::optional<TimePoint> nextChange() const override { return TimePoint(Duration(1234)); }
  };
  TracedMachine traced;
  const auto watched = traced.trace.watch(std::make_unique<TimedLine>(), 1);
  EXPECT_EQ(watched->nextChange(), TimePoint(Duration(1234)));
}

}  // namespace
}  // namespace kv
