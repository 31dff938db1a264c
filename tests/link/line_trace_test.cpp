// The line trace against the simulated programmer, through the menus: a READ decoded record by
// record with its codes in words and its figures, a record whose checksum the programmer got
// wrong, a character whose handshake broke off, listed line change by line change in time
// order, a record of the PC's that the programmer cut off, waits for the programmer that last
// longer than 50 ms, and the device a port is bound to.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "link/line_trace.hpp"
#include "shell/program.hpp"
#include "simulator/scenario.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

constexpr std::size_t kTimeColumns = 15;  // "   123.456 ms  "

std::string_view TypeName(Mode mode, std::uint8_t type) {
  if (mode == Mode::Pal)
    return type >= 1 && type <= PalTypeNames.size() ? PalTypeNames[type - 1u] : "";
  return type >= 1 && type <= EpromTypeNames.size() ? EpromTypeNames[type - 1u] : "";
}

// A machine whose COM1 is the simulated programmer, watched by a trace that writes into `log`.
struct TracedMachine {
  explicit TracedMachine(const std::string& scenario = "", SimulatorPace pace = SimulatorPace::Fast,
                         std::string device = {}) {
    SimulatorOptions options;
    const ScenarioParse parsed = ParseScenario(scenario, t.dir.path());
    if (parsed.scenario) options.scenario = *parsed.scenario;
    options.pace = pace;
    EXPECT_TRUE(parsed.scenario) << parsed.error;
    t.ports.set(0, std::make_unique<Uart8250>(trace.watch(
                       std::make_unique<SimulatedProgrammer>(t.clock, options), 0, device)));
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
                  [] { return std::string("2026-12-22 10:00:00"); }, TypeName, PalBrandNames};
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
      "      = EPROM mode, type 8 (27128), operation 01 (READ), algorithm 2 (INTEL), device "
      "address 0000, length 0100",
      "<-PRG reply    type 00  address 0000  count 04  checksum FD right",
      "      00 00 00 FF",
      "      = result code 00 (done), failed devices 00, device checksum FF00",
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
      "591 characters in 0.000 s, 0 characters per second; the wire at 9600 baud needs 0.616 s",
      "result: link ok, result code 00 (done)",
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
  const std::vector<std::string> tail(lines.end() - 7, lines.end());
  EXPECT_EQ(tail[0],
            "<-PRG data     type 00  address 0000  count 80  checksum 01 WRONG, expected 00")
      << traced.log;
  EXPECT_EQ(tail[6], "result: link illegal data") << traced.log;
}

TEST(LineTrace, ABrokenHandshakeIsListedChangeByChange) {
  // The programmer stops before character 5 of its reply: DSR never comes for it.
  TracedMachine traced("fault lost at reply char 5\n");
  traced.t.type(" ");
  traced.t.type("B\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    Communication time out !!");

  // The record the programmer began stands where it began, before the line changes of the
  // character it never sent; the wait in between has a line of its own.
  const std::vector<std::string> lines = traced.lines();
  const std::vector<std::string> tail(lines.end() - 6, lines.end() - 2);
  const std::vector<std::string> expected = {
      "<-PRG incomplete record: \":0400\"",
      "PC->  DTR off, RTS on",
      "      no DSR from the programmer for 1000 ms",
      "PC->  DTR off, RTS off",
  };
  EXPECT_EQ(Joined(tail), Joined(expected)) << traced.log;
  EXPECT_EQ(lines.back(), "result: link time out") << traced.log;
  // RTS stood for the one second of the wait before the PC gave up, and the log runs forward.
  const auto timed = traced.timedLines();
  const double asked = timed[timed.size() - 5].first;
  const double gaveUp = timed[timed.size() - 3].first;
  EXPECT_GE(gaveUp - asked, 1000.0) << traced.log;
  EXPECT_LT(gaveUp - asked, 1100.0) << traced.log;
  for (std::size_t i = 1; i < timed.size(); ++i) {
    if (timed[i].first >= 0 && timed[i - 1].first >= 0) {
      EXPECT_GE(timed[i].first, timed[i - 1].first) << "line " << i << " of\n" << traced.log;
    }
  }
}

// The programmer stops taking the request after its fifth character: the PC's own record is
// cut off, not malformed, and the trace says how far it got.
TEST(LineTrace, ARequestThatTheProgrammerCutOffIsCalledSo) {
  TracedMachine traced("fault lost at request char 5\n");
  traced.t.type(" ");
  traced.t.type("B\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    Communication time out !!");
  const std::vector<std::string> lines = traced.lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "PC->  cut-off record: \":0800\" (5 of 27 characters)"),
      lines.end())
      << traced.log;
  EXPECT_EQ(traced.log.find("malformed"), std::string::npos) << traced.log;
}

// A programmer that never answers the request: the user gives up with Esc after six seconds.
// Every wait longer than 50 ms has its line, also within a handshake that went as it should.
TEST(LineTrace, LongWaitsForTheProgrammerHaveALineEach) {
  TracedMachine traced("fault never-ready\n");
  traced.t.type(" ");
  traced.t.type("B\r");
  traced.t.terminal.typeAfter(std::chrono::seconds(6), "\x1b");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  const std::vector<std::string> lines = traced.lines();
  const std::vector<std::string> tail(lines.end() - 5, lines.end() - 2);
  const std::vector<std::string> expected = {
      "PC->  DTR off, RTS on",
      "      no DSR from the programmer for 6000 ms",
      "PC->  DTR off, RTS off",
  };
  EXPECT_EQ(Joined(tail), Joined(expected)) << traced.log;
  EXPECT_EQ(lines.back(), "result: link aborted by Esc") << traced.log;

  // A WRITE to a programmer that takes its time to burn: the reply's DSR comes late, in a
  // handshake that is otherwise regular.
  TracedMachine burning("delays on\n");
  std::ofstream(burning.t.dir.path() / "DATA.HEX")
      << ":1000000000000000000000000000000000000000F0\r\n:00000001FF\r\n";
  burning.t.type(" ");
  burning.t.type("L\rI\r0\rDATA.HEX\r");
  burning.t.type("A\r0\r10\r0\r");
  burning.t.type("W\r");
  ASSERT_EQ(burning.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(burning.t.trimmedRow(23), "                    ...  WRITE OK  ...");
  EXPECT_NE(burning.log.find("      DSR on after a wait of "), std::string::npos) << burning.log;
}

// The heading names the device behind the port; the reply of a PAL request and a result code
// other than 00 are decoded too.
TEST(LineTrace, TheHeadingNamesTheDeviceAndThePalCodesAreDecoded) {
  TracedMachine traced("pal empty\n", SimulatorPace::Fast, "/dev/ttyUSB0");
  traced.t.type(" ");
  traced.t.type("M\rB\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    Device not found !!");
  const std::vector<std::string> lines = traced.lines();
  ASSERT_GT(lines.size(), 8u) << traced.log;
  EXPECT_EQ(lines[1],
            "== BLANK (operation 10), PAL mode, COM1 (/dev/ttyUSB0) at 9600 baud, 7O1, "
            "2026-12-22 10:00:00")
      << traced.log;
  EXPECT_EQ(lines[4], "      = PAL mode, brand 1 (MMI), type 1 (10H8), operation 10 (BLANK)")
      << traced.log;
  EXPECT_EQ(lines[7],
            "      = result code FE (device not found), input line 0, product line 0, device "
            "checksum 0000")
      << traced.log;
  EXPECT_EQ(lines.back(), "result: link ok, result code FE (device not found)") << traced.log;
}

// On the wire-paced line an operation takes its time, and its figures show it beside the time
// the wire needs for the same characters.
TEST(LineTrace, EachOperationEndsWithItsFigures) {
  TracedMachine traced("", SimulatorPace::Wire);
  traced.t.type(" ");
  traced.t.type("A\r0\r100\r0\r");
  traced.t.type("R\r");
  ASSERT_EQ(traced.t.runProgram(), kScriptEndStatus);
  ASSERT_EQ(traced.t.trimmedRow(23), "                    ...  READ OK  ...");
  const auto timed = traced.timedLines();
  const auto& [at, figures] = timed[timed.size() - 2];
  // 591 characters of 1,042 us each.
  const std::string wire = "; the wire at 9600 baud needs 0.616 s";
  ASSERT_TRUE(figures.ends_with(wire)) << traced.log;
  EXPECT_EQ(figures.rfind("591 characters in ", 0), 0u) << traced.log;
  const double seconds = std::stod(figures.substr(std::string("591 characters in ").size()));
  EXPECT_NEAR(seconds, at / 1000.0, 0.001) << traced.log;
  EXPECT_GE(seconds, 0.616) << traced.log;
  const std::size_t rate = figures.find(" s, ") + 4;
  EXPECT_NEAR(std::stod(figures.substr(rate)), 591 / seconds, 1.0) << traced.log;
}

// A port whose device cannot be opened is named with the reason: under a heading of its own
// outside an operation, in time order among the operation's lines inside one.
TEST(LineTrace, APortThatCannotBeOpenedIsNamedWithTheReason) {
  TracedMachine traced;
  const std::string why = "COM2 (/dev/pts/3) has no modem control lines (RTS, DTR, DSR)";
  traced.trace.portFailed(1, why);
  EXPECT_EQ(traced.lines(),
            (std::vector<std::string>{"", "== COM2 cannot be opened, 2026-12-22 10:00:00", why}));

  traced.log.clear();
  traced.trace.operationBegins({"READ", 0x01, Mode::Eprom, 1});
  traced.t.clock.sleepFor(std::chrono::milliseconds(3));
  traced.trace.portFailed(1, why);
  LinkState failed;
  failed.LinkStatus = LinkLineError;
  traced.trace.operationEnds(failed);
  const auto timed = traced.timedLines();
  ASSERT_EQ(timed.size(), 5u) << traced.log;
  EXPECT_EQ(timed[2].second, why) << traced.log;
  EXPECT_DOUBLE_EQ(timed[2].first, 3.0) << traced.log;
  EXPECT_EQ(timed[4].second, "result: link line error") << traced.log;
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
