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
#include "platform/terminal/batch_terminal.hpp"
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

  int run(const std::vector<std::string>& steps, const BatchOptions& options = {}) {
    BatchOutput out;
    out.stepLine = [this](const std::string& line) {
      lines.push_back(line);
      return true;
    };
    out.error = [this](const std::string& note) {
      notes.push_back(note);
      return true;
    };
    out.note = out.error;
    out.log = [this](const std::string& entry) {
      log.push_back(entry);
      return true;
    };
    return RunBatch(*machine, terminal, steps, out, options);
  }

  // Everything the run reported, with notes marked, so that a failed check shows how far the steps
  // got.
  std::string output() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    for (const std::string& note : notes) text += "note: " + note + "\n";
    return text;
  }

  test::TestMachine t{/*withPort=*/false};
  BatchTerminal terminal{t.clock};
  std::unique_ptr<Machine> machine;
  SimulatedProgrammer* device = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> notes;
  std::vector<std::string> log;
};

// 16 bytes 00-0F at 0000 as Intel HEX.
constexpr std::string_view kSmallHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n";

TEST(BatchRun, StepsRunThroughTheMenuAndEachGivesItsLine) {
  BatchRun r;
  r.t.writeFile("FW.HEX", kSmallHex);
  ASSERT_EQ(r.run({"T A11", "A 0 10 0", "L I 0 FW.HEX", "B", "W", "V", "R", "S B 0 10 COPY.BIN",
                   "O 4800", "M PAL", "M PAL", "T A7", "M EPROM"}),
            0)
      << r.output();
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
      "M PAL:",
      "M PAL:",
      "T A7: Pattern memory has been cleared",
      "M EPROM:",
  };
  EXPECT_EQ(r.lines, expected) << r.output();
  EXPECT_TRUE(r.notes.empty()) << r.output();
  const auto copy = r.t.readFile("COPY.BIN");
  ASSERT_EQ(copy.size(), 16u);
  for (std::size_t i = 0; i < copy.size(); ++i) EXPECT_EQ(copy[i], i);
  EXPECT_EQ(r.machine->settings.BaudIndex, 8);  // 4800
  EXPECT_EQ(r.machine->settings.PalType, 7);
  EXPECT_EQ(r.machine->settings.mode(), Mode::Eprom);
  // Nothing was saved without an I step.
  EXPECT_FALSE(r.t.fileExists("DEFAULT.SYS"));
}

TEST(BatchRun, AStepThatFailsEndsTheRunWithItsLine) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"a file of the wrong format, with the line the reader stopped at",
       {"L I 0 BAD.HEX", "W"},
       {"L I 0 BAD.HEX: Data error or format mismatch -- BAD.HEX line 1: 'G' is no upper-case "
        "hexadecimal digit: the checksum D0 does not match the record's bytes (A6)"}},
      {"a verify against other data",
       {"W", "L B 0 FW.BIN", "V", "R"},
       {"W: ...  WRITE OK  ...", "L B 0 FW.BIN:", "V: ...  VERIFY ERROR  ...  Error device : 1"}},
      {"a print that the printer does not take",
       {"P 0 FF", "W"},
       {"P 0 FF: Printer not ready !! -- the recording printer is not ready"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRun r;
    r.t.writeFile("BAD.HEX", ":10000000GG\r\n");
    r.t.writeFile("FW.BIN", std::string("\x12\x34", 2));
    r.t.printer.setReady(false);
    EXPECT_EQ(r.run(c.steps), kBatchStepFailed) << r.output();
    EXPECT_EQ(r.lines, c.lines) << r.output();
    EXPECT_TRUE(r.notes.empty()) << r.output();
    // The run never went on to a step after the failed one.
    EXPECT_EQ(r.machine->settings.EpromType, kDefaultEpromType);
  }
}

// A print that did not reach the printer whole fails its step, though the screen shows
// nothing: a printer that fails or times out in the middle, a job that the spooler refuses. The
// refusal is told on the step's line, not again when the run is over.
TEST(BatchRun, APrintThatDoesNotReachThePrinterFailsItsStep) {
  {
    BatchRun r;
    r.t.printer.failAt(100);
    EXPECT_EQ(r.run({"P 0 FF", "W"}), kBatchStepFailed) << r.output();
    EXPECT_EQ(r.lines, std::vector<std::string>{"P 0 FF: -- the recording printer failed"});
    EXPECT_EQ(r.device->operations(), 0);
  }
  {
    BatchRun r;
    r.t.printer.refuse("lp refused the print: no queue");
    EXPECT_EQ(r.run({"M", "P", "W"}), kBatchStepFailed) << r.output();
    EXPECT_EQ(r.lines, (std::vector<std::string>{"M:", "P: -- lp refused the print: no queue"}));
    EXPECT_TRUE(r.machine->exitNotes.empty());
  }
}

// A JEDEC file whose header names a type the program does not know is read into the current
// type, whose geometry is a guess: the step fails unless the run takes that.
TEST(BatchRun, AJedecTypeThatIsNotKnownFailsUnlessItIsTaken) {
  const std::string file =
      "\x02PAL22V10*\r\nL0000 1*\r\n\x03"
      "0000";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    BatchRun r;
    r.t.writeFile("ODD.JED", file);
    BatchOptions options;
    options.keepPalType = keep;
    const std::string shown = "L J ODD.JED: Type number is unrecognized, remains unchanged.";
    if (keep) {
      EXPECT_EQ(r.run({"M", "T A7", "L J ODD.JED", "S J BACK.JED"}, options), 0) << r.output();
      EXPECT_EQ(r.lines[2], shown);
      EXPECT_TRUE(r.t.fileExists("BACK.JED"));
    } else {
      EXPECT_EQ(r.run({"M", "T A7", "L J ODD.JED", "S J BACK.JED"}, options), kBatchStepFailed);
      EXPECT_EQ(r.lines.back(),
                shown +
                    " -- ODD.JED line 1: the header names PAL22V10, no type the program "
                    "knows; the fuses are read into the current type PAL16L8, whose geometry "
                    "may not be the file's (--keep-pal-type takes it)");
      EXPECT_FALSE(r.t.fileExists("BACK.JED"));
    }
  }
}

// Answers that the fields would not take are refused before anything runs, with status 2, the
// answer and the reason; nothing is typed and nothing sent.
TEST(BatchRun, RefusedAnswersRunNothing) {
  struct Case {
    std::vector<std::string> steps;
    std::string note;
  };
  const std::vector<Case> cases = {
      {{"W", "T A20"},
       "step 2 'T A20': 'A20': no EPROM type has the code A20 (A1-A15, B1-B4: see --list-types)"},
      {{"T A11", "L I 0 NONE.HEX", "W"},
       "step 2 'L I 0 NONE.HEX': 'NONE.HEX': there is no such file to read in the current "
       "directory"},
      {{"W", "A 4000 0 0"},
       "step 2 'A 4000 0 0': '4000': the device address is past the last address 3FFF of the "
       "27128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    BatchRun r;
    EXPECT_EQ(r.run(c.steps), kBatchNotUnderstood);
    EXPECT_TRUE(r.lines.empty()) << r.output();
    EXPECT_EQ(r.notes, std::vector<std::string>{c.note});
    EXPECT_EQ(r.device->operations(), 0);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("\"status\":2"), std::string::npos) << r.log[0];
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
    EXPECT_EQ(r.t.readFile("DEFAULT.SYS")[1], 11);
  }
  {
    BatchRun r;
    r.t.writeFile("DEFAULT.SYS", std::string(3, 'x'));
    EXPECT_EQ(r.run({"T A11", "I N"}), 0) << r.output();
    EXPECT_EQ(r.t.readFile("DEFAULT.SYS").size(), 3u);
  }
  {
    BatchRun r;
    r.t.writeFile("DEFAULT.SYS", std::string(3, 'x'));
    EXPECT_EQ(r.run({"T A11", "I"}), kBatchStepFailed);
    EXPECT_EQ(r.lines,
              (std::vector<std::string>{"T A11:",
                                        "I: REPLACE DEFAULTS (Y/N) ? -- the command asks for more "
                                        "answers than the step gives"}));
    EXPECT_TRUE(r.notes.empty());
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
