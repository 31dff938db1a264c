// The program itself (kv5136) on an emulated serial line: a pseudo-terminal whose modem lines
// an LD_PRELOAD library answers, against a responder built on the simulated programmer
// (bench/modem_lines/). A READ and a WRITE carry the right bytes, and a change of DSR is seen
// at once where the driver offers TIOCMIWAIT and within the polling step where it refuses it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings_block.hpp"
#include "journeys/journey.hpp"
#include "modem_lines/rig_figures.hpp"
#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

#if defined(KV_LINE_RIG) && defined(KV_MODEM_LINES_LIBRARY)
constexpr bool kRigBuilt = true;
const std::string kRig = KV_LINE_RIG;
const std::string kLibrary = KV_MODEM_LINES_LIBRARY;
#else
constexpr bool kRigBuilt = false;
const std::string kRig;
const std::string kLibrary;
#endif

// A DEFAULT.SYS of the defaults (27128, 9600 baud) with the window 0000/length/0000.
void WriteSettings(const std::filesystem::path& dir, std::uint16_t length) {
  SettingsBlock s;
  s.DeviceLength = length;
  auto bytes = s.bytes();
  bytes[kSettingsSize - 1] = SettingsSum(bytes);
  WriteBytes(dir / "DEFAULT.SYS", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

using Figures = bench::RigFigures;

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
  run.operations = bench::ParseRigFigures(run.result.output);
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
  if (!kRigBuilt) GTEST_SKIP() << "the emulated line is built with the benchmarks (KV_BENCH)";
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
  }
}

// Each DSR change shows 1 ms late, as through a USB adapter: every wait for DSR sleeps, and
// the program answers the change once it can see it, the watcher at once, the polling step
// (100 us) within its step. The bound leaves room for a busy machine's wake-ups; a program that
// looked again only every character time (1,042 us) would answer half of them later.
TEST(EmulatedLine, ALineChangeIsSeenWithinTheStep) {
  if (!kRigBuilt) GTEST_SKIP() << "the emulated line is built with the benchmarks (KV_BENCH)";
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

}  // namespace
}  // namespace kv::test
