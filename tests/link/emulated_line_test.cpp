// The program itself (kv5136) on an emulated serial line: a pseudo-terminal whose modem lines
// an LD_PRELOAD library answers, against a responder built on the simulated programmer
// (testkit/modem_lines/). A READ and a WRITE carry the right bytes with only the line changes the
// handshake needs; a change of DSR is seen at once where the driver offers TIOCMIWAIT, within
// the polling step where it refuses it, and within the guard where it came in the instant
// before the wait began; a programmer that never answers costs nothing while the program waits,
// Esc ends that wait, and SIGTERM ends the program at once in every wait.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings_block.hpp"
#include "journeys/journey.hpp"
#include "support/process.hpp"
#include "support/test_machine.hpp"
#include "testkit/modem_lines/rig_figures.hpp"

namespace kv::test {
namespace {

// The rig and the library, built with the tests (testkit/modem_lines/).
const std::string kRig = KV_LINE_RIG;
const std::string kLibrary = KV_MODEM_LINES_LIBRARY;

// A DEFAULT.SYS of the defaults (27128, 9600 baud) with the window 0000/length/0000.
void WriteSettings(const std::filesystem::path& dir, std::uint16_t length) {
  SettingsBlock s;
  s.DeviceLength = length;
  auto bytes = s.bytes();
  bytes[kSettingsSize - 1] = SettingsSum(bytes);
  WriteBytes(dir / "DEFAULT.SYS", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

using Figures = RigFigures;

struct RigRun {
  CommandResult result;
  std::vector<Figures> operations;
};

// Runs the program on the rig with the given rig options and key steps (WAIT KEYS pairs).
RigRun RunOnRig(const std::filesystem::path& dir, const std::vector<std::string>& options,
                const std::vector<std::pair<std::string, std::string>>& steps) {
  // Built word by word, clear of g++ 12's false -Wrestrict on a literal before a string.
  std::vector<std::string> words = {kRig,     "--step-limit", "60",        "--preload",
                                    kLibrary, "--chdir",      dir.string()};
  words.insert(words.end(), options.begin(), options.end());
  for (const auto& [wait, keys] : steps) words.insert(words.end(), {"--step", wait, keys});
  words.insert(words.end(), {"--", KV_BINARY_PATH, "--com1", "@DEVICE@"});
  std::string command;
  for (const std::string& word : words) {
    command += ShellQuote(word);
    command += ' ';
  }
  command += "2>&1";
  RigRun run{RunShell(command), {}};
  run.operations = ParseRigFigures(run.result.output);
  return run;
}

const std::vector<std::pair<std::string, std::string>> kExit = {
    {"EXIT", "\r"}, {"(Y/N)", "y"}, {"y", "\r"}};

struct Watch {
  const char* name;
  std::vector<std::string> options;
};
const std::vector<Watch> kWatches = {
    {"TIOCMIWAIT", {}},
    {"TIOCMIWAIT refused", {"--refuse-miwait"}},
};

// Socket 1 holds an image, socket 2 a blank chip: the READ brings the image into the buffer,
// the WRITE (of every socket that holds a chip) puts it into socket 2, kept in the state
// directory.
TEST(EmulatedLine, AReadAndAWriteCarryTheRightBytes) {
  constexpr std::size_t kWindow = 0x200;
  for (const Watch& watch : kWatches) {
    SCOPED_TRACE(watch.name);
    TempDir dir;
    const std::vector<std::uint8_t> image = RandomBytes(0x4000, 27128);
    WriteBytes(dir.path() / "image.bin", image);
    WriteText(dir.path() / "gang.sim", "socket 1 27128 file image.bin\nsocket 2 27128\n");
    WriteSettings(dir.path(), kWindow);
    std::vector<std::string> options = watch.options;
    options.insert(options.end(), {"--sim-scenario", (dir.path() / "gang.sim").string(),
                                   "--sim-state", (dir.path() / "chips").string()});
    std::vector<std::pair<std::string, std::string>> steps = {
        {"continue", " "},      {"SELECT COMMAND", "\r"}, {"READ OK", ""},
        {"@OPERATION@", "W\r"}, {"WRITE OK", ""},         {"@OPERATION@", "x"}};
    steps.insert(steps.end(), kExit.begin(), kExit.end());
    const RigRun run = RunOnRig(dir.path(), options, steps);
    ASSERT_EQ(run.result.status, 0) << run.result.output;
    ASSERT_EQ(run.operations.size(), 2u) << run.result.output;

    std::vector<std::uint8_t> expected(0x4000, 0xFF);
    std::copy_n(image.begin(), kWindow, expected.begin());
    EXPECT_EQ(ReadBytes(dir.path() / "chips" / "socket2.bin"), expected);
    EXPECT_EQ(ReadBytes(dir.path() / "chips" / "socket1.bin"), image);

    // Each character sent sets RTS and clears it; each one received sets RTS, sets DTR and
    // clears RTS, clears DTR. The READ sends its request (27 characters) and receives the reply
    // (19) and four records of 128 bytes (267 each) and the end record (11); the WRITE sends
    // the request, the records and the end record, and receives the reply.
    // The first operation's count also holds the open, which drops both lines.
    EXPECT_EQ(run.operations[0].at("line_changes"), 1 + 27 * 2 + (19 + 4 * 267 + 11) * 4);
    EXPECT_EQ(run.operations[1].at("line_changes"), (27 + 4 * 267 + 11) * 2 + 19 * 4);
  }
}

// Each DSR change shows 1 ms late, as through a USB adapter: every wait for DSR sleeps, and
// the program answers the change once it can see it, the watcher at once, the polling step
// (100 us) within its step. The bound leaves room for a busy machine's wake-ups; a program that
// looked again only every character time (1,042 us) would answer half of them later.
TEST(EmulatedLine, ALineChangeIsSeenWithinTheStep) {
  for (const Watch& watch : kWatches) {
    SCOPED_TRACE(watch.name);
    TempDir dir;
    WriteSettings(dir.path(), 0x40);
    std::vector<std::string> options = watch.options;
    options.insert(options.end(), {"--dsr-delay-us", "1000"});
    std::vector<std::pair<std::string, std::string>> steps = {
        {"continue", " "}, {"SELECT COMMAND", "\r"}, {"READ OK", ""}, {"@OPERATION@", "x"}};
    steps.insert(steps.end(), kExit.begin(), kExit.end());
    const RigRun run = RunOnRig(dir.path(), options, steps);
    ASSERT_EQ(run.result.status, 0) << run.result.output;
    ASSERT_EQ(run.operations.size(), 1u) << run.result.output;
    const Figures& f = run.operations[0];
    EXPECT_GT(f.at("reactions"), 300) << run.result.output;
    EXPECT_LT(f.at("reaction_median_us"), 400) << run.result.output;
    if (watch.options.empty()) {
      EXPECT_GT(f.at("modem_waits"), 0) << run.result.output;
      EXPECT_EQ(f.at("modem_refused"), 0) << run.result.output;
    } else {
      EXPECT_EQ(f.at("modem_waits"), 0) << run.result.output;
      EXPECT_GT(f.at("modem_refused"), 0) << run.result.output;
    }
  }
}

// With --miwait-misses every DSR change that is on its way when a TIOCMIWAIT begins is taken as
// seen before it, as a driver misses a change that comes in the instant between the program's
// look at DSR and the start of its wait: only the guard (5 ms) ends such a sleep. Each DSR
// change shows 1 ms late, so that the waits sleep. The READ completes, every wait's change
// seen within the guard; without one, each would run to its time-out of a second.
TEST(EmulatedLine, AChangeBetweenTheLookAndTheSleepIsSeenWithinTheGuard) {
  TempDir dir;
  WriteSettings(dir.path(), 0x40);
  std::vector<std::pair<std::string, std::string>> steps = {
      {"continue", " "}, {"SELECT COMMAND", "\r"}, {"READ OK", ""}, {"@OPERATION@", "x"}};
  steps.insert(steps.end(), kExit.begin(), kExit.end());
  const RigRun run = RunOnRig(dir.path(), {"--dsr-delay-us", "1000", "--miwait-misses"}, steps);
  ASSERT_EQ(run.result.status, 0) << run.result.output;
  ASSERT_EQ(run.operations.size(), 1u) << run.result.output;
  const Figures& f = run.operations[0];
  EXPECT_GT(f.at("reactions"), 300) << run.result.output;
  EXPECT_GT(f.at("reaction_median_us"), 2000) << "the waits did not miss: " << run.result.output;
  EXPECT_LT(f.at("reaction_p90_us"), 5000 + 3000) << run.result.output;
}

// The programmer never answers (the responder is silent from the start): the program waits
// under "-- Wait to transmit data --", and over ten seconds of that wait takes next to no CPU
// (the watcher sleeps until DSR changes, the wait wakes less and less often, at last once a
// second). Esc then ends the wait: the program is back at the menu and exits as usual.
TEST(EmulatedLine, AProgrammerThatNeverAnswersCostsNothingAndEscEndsTheWait) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> steps = {
      {"continue", " "},
      {"SELECT COMMAND", "\r"},
      {"Wait to transmit data", "@IDLE:10@\x1b@IDLE:0.3@x"}};
  steps.insert(steps.end(), kExit.begin(), kExit.end());
  const RigRun run = RunOnRig(dir.path(), {"--responder-stalls-after", "0"}, steps);
  ASSERT_EQ(run.result.status, 0) << run.result.output;
  const std::vector<Figures> idle = ParseRigLines(run.result.output, "idle");
  ASSERT_EQ(idle.size(), 2u) << run.result.output;
  EXPECT_LT(idle[0].at("cpu_seconds"), 0.005) << "more than 0.05% of the CPU in ten seconds";
}

// SIGTERM ends the program within 0.2 s, with 128 + 15, wherever it waits for the programmer: in
// the announced wait before the request, and in a bounded wait inside the request (the
// programmer stops answering after five characters; the wait would run for a second).
TEST(EmulatedLine, SigtermEndsTheProgramInEveryWait) {
  struct Case {
    const char* name;
    const char* stallAfter;
  };
  for (const Case& c : {Case{"announced wait", "0"}, Case{"bounded wait", "5"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RigRun run = RunOnRig(
        dir.path(), {"--responder-stalls-after", c.stallAfter},
        {{"continue", " "}, {"SELECT COMMAND", "\r"}, {"@STALLED@", "@IDLE:0.2@@SIGTERM@"}});
    const std::vector<Figures> exit = ParseRigLines(run.result.output, "exit");
    ASSERT_EQ(exit.size(), 1u) << run.result.output;
    EXPECT_EQ(exit[0].at("status"), 128 + 15) << run.result.output;
    EXPECT_LT(exit[0].at("signal_ms"), 200) << run.result.output;
  }
}

}  // namespace
}  // namespace kv::test
