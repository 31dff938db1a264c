// Batch runs in-process: the steps typed into the real program against the simulated
// programmer on virtual time, each step's line, the status, and how a step that a command does
// not take as given (a refused or passed-over key, a prompt that asks again, too many or too few
// answers) ends the run without waiting for input.
#include "shell/batch_run.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings_block.hpp"
#include "platform/batch_terminal.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

// The test harness's files, ports and printer, with a batch terminal in place of the scripted
// one, and the simulated programmer on COM1.
class BatchRun {
 public:
  // Builds the rig from the inside out: the simulated programmer runs on the harness clock,
  // becomes the line of a UART, the UART goes into port slot 0, and only then is the machine made
  // from the batch terminal and the harness's own clock, files, ports and printer.
  BatchRun() {
    auto programmer = std::make_unique<SimulatedProgrammer>(t.clock, SimulatorOptions{});
    // The raw pointer has to be taken before the move on the next line, which leaves `programmer`
    // null. From then on the port owns the device and this pointer only observes it.
    device = programmer.get();
    t.ports.set(0, std::make_unique<Uart8250>(std::move(programmer)));
    machine = std::make_unique<Machine>(Platform{terminal, t.clock, t.files, t.ports, t.printer});
  }

  // RunBatch reports through two callbacks, and both append, so a second call on the same rig
  // would add to the lines and notes of the first. The result is the batch status: 0,
  // kBatchStepFailed or kBatchNotUnderstood in these tests.
  int run(const std::vector<std::string>& steps) {
    BatchOutput out;
    out.stepLine = [this](const std::string& line) { lines.push_back(line); };
    out.note = [this](const std::string& note) { notes.push_back(note); };
    return RunBatch(*machine, terminal, steps, out);
  }

  // Everything the run reported, with notes marked, so that a failed check shows how far the steps
  // got.
  std::string output() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    for (const std::string& note : notes) text += "note: " + note + "\n";
    return text;
  }

  // Declared first because the terminal below is initialised from its clock. Members are destroyed
  // in reverse order, so the machine goes before the terminal and the harness it was built on.
  test::TestMachine t{/*withPort=*/false};
  BatchTerminal terminal{t.clock};
  std::unique_ptr<Machine> machine;
  SimulatedProgrammer* device = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> notes;
};

// 16 bytes 00-0F at 0000 as Intel HEX.
constexpr std::string_view kSmallHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";

// One run through both modes: load, blank check, write, verify, read and save as an EPROM, then a
// switch to PAL and back. The same letter T sets EpromType before the M and PalType after it.
TEST(BatchRun, StepsRunThroughTheMenuAndEachGivesItsLine) {
  BatchRun r;
  // The data bytes 00 to 0F add up to 120, which is 78 hex, and that is the 0078 that the R step
  // must report after reading the device back.
  r.t.writeFile("FW.HEX", kSmallHex);
  ASSERT_EQ(r.run({"T A11", "A 0 10 0", "L I 0 FW.HEX", "B", "W", "V", "R", "S B 0 10 COPY.BIN",
                   "O 4800", "M", "T A7", "M"}),
            0)
      << r.output();
  // Steps without a result end at their colon, while device operations add their progress and
  // outcome.
  const std::vector<std::string> expected = {
      "T A11:",
      "A 0 10 0:",
      "L I 0 FW.HEX:",
      "B: ...  BLANK OK  ...",
      "W: ...  WRITE OK  ...",
      "V: ...  VERIFY OK  ...",
      "R: ...  READ OK  ...  ROM check-sum :0078",
      "S B 0 10 COPY.BIN:",
      "O 4800:",
      "M:",
      "T A7: Pattern memory has been cleared",
      "M:",
  };
  EXPECT_EQ(r.lines, expected) << r.output();
  EXPECT_TRUE(r.notes.empty()) << r.output();
  // Step numbers are typed in hex, so the 10 in the save step means 16 bytes, and byte i holds the
  // value i as loaded from the HEX file.
  const auto copy = r.t.readFile("COPY.BIN");
  ASSERT_EQ(copy.size(), 16u);
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i], i);
  EXPECT_EQ(r.machine->settings.BaudIndex, 8);  // 4800
  EXPECT_EQ(r.machine->settings.PalType, 7);
  EXPECT_EQ(r.machine->settings.mode(), Mode::Eprom);
  // Nothing was saved without an I step.
  EXPECT_FALSE(r.t.fileExists("DEFAULT.SYS"));
}

// Each case stops at its first failing step. Lines holds what was reported up to and including
// that step, so a later W that ran by mistake would show up as an extra line.
TEST(BatchRun, AStepThatFailsEndsTheRunWithItsLine) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    std::vector<std::string> lines;
    std::string note;  // "" when the line tells the error
  };
  // The address cases rest on a 27128 having 4000 hex bytes: 4000 is the first address past its
  // end, and 3FFF with length 2 would reach 4001.
  const std::vector<Case> cases = {
      {"a missing file: the name is asked again",
       {"L I 0 NONE.HEX", "W"},
       {"L I 0 NONE.HEX: File not found !!"},
       "L I 0 NONE.HEX: an answer was refused and the command asks again"},
      {"a file of the wrong format",
       {"L I 0 BAD.HEX", "W"},
       {"L I 0 BAD.HEX: Data error or format mismatch"},
       ""},
      {"an address past the 27128: asked again, and the next answer is not typed into it",
       {"A 4000 0 0"},
       {"A 4000 0 0: Address out of range or conflict"},
       "A 4000 0 0: an answer was refused and the command asks again"},
      {"a length past the device",
       {"A 3FFF 2 0"},
       {"A 3FFF 2 0: Length out of range or conflict"},
       "A 3FFF 2 0: an answer was refused and the command asks again"},
      {"a key that the hex field passes over",
       {"A G000 0 0"},
       {"A G000 0 0:"},
       "A G000 0 0: 'G000' was not taken as typed"},
      {"a fifth digit",
       {"A 12345 0 0"},
       {"A 12345 0 0:"},
       "A 12345 0 0: '12345' was not taken as typed"},
      {"a type code the field cuts short (A1 would be chosen)",
       {"T A19", "W"},
       {"T A19:"},
       "T A19: 'A19' was not taken as typed"},
      {"a type code the field never completes",
       {"T B5"},
       {"T B5:"},
       "T B5: 'B5' was not taken as typed"},
      {"a file name with a key the entry passes over (MYFILE.BIN would be written)",
       {"S B 0 10 MY-FILE.BIN"},
       {"S B 0 10 MY-FILE.BIN:"},
       "S B 0 10 MY-FILE.BIN: 'MY-FILE.BIN' was not taken as typed"},
      {"a format the menu does not offer for a save",
       {"S M 0 10 OUT.HEX"},
       {"S M 0 10 OUT.HEX:"},
       "S M 0 10 OUT.HEX: 'M' was not taken as typed"},
      {"a print with the end below the start: both asked again",
       {"P 10 0"},
       {"P 10 0: Address out of range or conflict"},
       "P 10 0: an answer was refused and the command asks again"},
      {"a verify against other data",
       {"W", "L B 0 FW.BIN", "V", "R"},
       {"W: ...  WRITE OK  ...", "L B 0 FW.BIN:", "V: ...  VERIFY ERROR  ...  Error device : 1"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case, so that files, settings and device contents left by one failure
    // cannot affect the next.
    BatchRun r;
    // The record announces 16 bytes, but GG is not a hex digit pair, so the load fails on the data
    // and not on a missing file.
    r.t.writeFile("BAD.HEX", ":10000000GG\r\n");
    // Loading these two bytes after the W step changes the buffer but not the device, which is
    // what makes the following V fail.
    r.t.writeFile("FW.BIN", std::string("\x12\x34", 2));
    EXPECT_EQ(r.run(c.steps), kBatchStepFailed) << r.output();
    EXPECT_EQ(r.lines, c.lines) << r.output();
    if (c.note.empty())
      EXPECT_TRUE(r.notes.empty()) << r.output();
    else
      EXPECT_EQ(r.notes, std::vector<std::string>{c.note}) << r.output();
    // This is the name that would result if the entry dropped the hyphen of MY-FILE.BIN and the
    // run still went on to save.
    EXPECT_FALSE(r.t.fileExists("MYFILE.BIN"));
    EXPECT_FALSE(r.t.fileExists("OUT.HEX"));
    // The run never went on to a step after the failed one.
    EXPECT_EQ(r.machine->settings.EpromType, kDefaultEpromType);
  }
}

// The first write is made to fail. The W after it must not start, which the device's operation
// count of zero proves.
TEST(BatchRun, ASaveOntoAFullDiskFails) {
  BatchRun r;
  r.t.files.failWrite(1, WriteResult::DiskFull);
  EXPECT_EQ(r.run({"S B 0 1000 OUT.BIN", "W"}), kBatchStepFailed);
  EXPECT_EQ(r.lines, std::vector<std::string>{"S B 0 1000 OUT.BIN: Disk full !!"}) << r.output();
  EXPECT_EQ(r.device->operations(), 0);
}

TEST(BatchRun, TheSettingsQuestionIsAnsweredWhenItIsAsked) {
  {
    BatchRun r;
    EXPECT_EQ(r.run({"T A11", "I Y"}), 0) << r.output();  // no file yet: I does not ask
    EXPECT_EQ(r.lines, (std::vector<std::string>{"T A11:", "I Y:"}));
    ASSERT_EQ(r.t.readFile("DEFAULT.SYS").size(), kSettingsSize);
    // Byte 1 of the settings block holds the EPROM type, here the 11 chosen by T A11.
    EXPECT_EQ(r.t.readFile("DEFAULT.SYS")[1], 11);
  }
  {
    BatchRun r;
    r.t.writeFile("DEFAULT.SYS", std::string(3, 'x'));
    // Answering N is a normal end of the step, so the status is 0, and the unchanged length of 3
    // shows that the old file was kept.
    EXPECT_EQ(r.run({"T A11", "I N"}), 0) << r.output();
    EXPECT_EQ(r.t.readFile("DEFAULT.SYS").size(), 3u);
  }
  {
    BatchRun r;
    r.t.writeFile("DEFAULT.SYS", std::string(3, 'x'));
    // With no answer left for the question the run fails instead of waiting, and the file stays as
    // it was.
    EXPECT_EQ(r.run({"T A11", "I"}), kBatchStepFailed);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"T A11:", "I: REPLACE DEFAULTS (Y/N) ?"}));
    EXPECT_EQ(r.notes,
              std::vector<std::string>{"I: the command asks for more answers than the step gives"});
    EXPECT_EQ(r.t.readFile("DEFAULT.SYS").size(), 3u);
  }
}

// Z N must pass as a successful step without touching the device. The count of 2 operations is
// therefore the W and the Z Y alone.
TEST(BatchRun, TheSecurityFuseBurnsOnlyAfterAYes) {
  BatchRun r;
  EXPECT_EQ(r.run({"M", "Z N", "W", "Z Y"}), 0) << r.output();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"M:", "Z N:", "W: ...  WRITE OK  ...",
                                               "Z Y: ...  BURN SECURITY FUSE OK  ..."}));
  // An assertion that stops the test, because the next line dereferences the pointer.
  ASSERT_NE(r.device->pal(), nullptr);
  EXPECT_TRUE(r.device->pal()->secured());
  EXPECT_EQ(r.device->operations(), 2);
}

TEST(BatchRun, StepsThatCannotBeUnderstoodRunNothing) {
  BatchRun r;
  // DEFAULT.SYS: PAL mode, so that an EPROM command in first place is one of the other mode.
  SettingsBlock pal;
  pal.setMode(Mode::Pal);
  auto bytes = pal.bytes();
  // The sum goes into the last byte only after the mode is set, since changing a byte afterwards
  // would make the file invalid and the defaults, not PAL mode, would apply.
  bytes[kSettingsSize - 1] = SettingsSum(bytes);
  r.t.writeFile("DEFAULT.SYS", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // R is valid and comes first, yet it must not run: all steps are checked before the first is
  // typed. The file was written after the machine was built, so the starting mode is read when the
  // run begins.
  EXPECT_EQ(r.run({"R", "A 0 100 0"}), kBatchNotUnderstood);
  EXPECT_TRUE(r.lines.empty()) << r.output();
  EXPECT_EQ(r.notes, std::vector<std::string>{
                         "step 2 'A 0 100 0': A is a command of EPROM mode; the run is in PAL "
                         "mode here"});
  EXPECT_EQ(r.device->operations(), 0);
}

}  // namespace
}  // namespace kv
