// The check of batch steps before a run: what each menu command takes, the mode that M steps,
// the types that T steps and the brand that O steps lead to, the answers checked as the fields
// will take them, and why a step cannot be understood.
#include "shell/batch_steps.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/files.hpp"
#include "shell/menus.hpp"
#include "shell/option_screens.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

// EPROM types by what their menu offers: the 27128 (27xx, with C) and the 2816A (28xx).
constexpr std::uint8_t k27xx = kDefaultEpromType;
constexpr std::uint8_t k28xx = 15;

BatchPlan Plan(const std::vector<std::string>& steps, Mode mode, std::uint8_t epromType = k27xx,
               std::uint8_t palBrand = 1, FileSystem* files = nullptr) {
  PlanStart start;
  start.mode = mode;
  start.epromType = epromType;
  start.palBrand = palBrand;
  start.files = files;
  return PlanBatchSteps(steps, start);
}

// Puts each word in brackets so that word limits and empty words stay visible: no answers give an
// empty string, while one empty answer gives [].
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

TEST(BatchSteps, UnderstoodStepsGiveTheirLettersModesAndAnswers) {
  struct Case {
    std::vector<std::string> steps;
    Mode mode;
    // Per step: its text, its letter's mode and its answers.
    std::vector<std::string> texts;
    std::vector<Mode> modes;
    std::vector<std::string> answers;
  };
  const std::vector<Case> cases = {
      {{"T A11", "L I 0 FIRMWARE.HEX", "B", "W", "V"},
       Mode::Eprom,
       {"T A11", "L I 0 FIRMWARE.HEX", "B", "W", "V"},
       {Mode::Eprom, Mode::Eprom, Mode::Eprom, Mode::Eprom, Mode::Eprom},
       {"[A11]", "[I][0][FIRMWARE.HEX]", "", "", ""}},
      // Blanks and tabs between words; lower-case letters; M switches the menu.
      {{"  t   a7 ", "m", "T\tA7", "l j fuses.jed", "z y"},
       Mode::Eprom,
       {"t a7", "m", "T A7", "l j fuses.jed", "z y"},
       {Mode::Eprom, Mode::Eprom, Mode::Pal, Mode::Pal, Mode::Pal},
       {"[a7]", "", "[A7]", "[j][fuses.jed]", "[y]"}},
      // The option screens take the names of their choices, in any order, and type letters.
      {{"O FAST 9600 COM1", "O com2 intel", "O", "M", "O NS 300", "O mmi"},
       Mode::Eprom,
       {"O FAST 9600 COM1", "O com2 intel", "O", "M", "O NS 300", "O mmi"},
       {Mode::Eprom, Mode::Eprom, Mode::Eprom, Mode::Eprom, Mode::Pal, Mode::Pal},
       {"[COP]", "[QB]", "[]", "", "[BE]", "[A]"}},
      // Started in PAL mode by DEFAULT.SYS.
      {{"R", "S B OUT.BIN", "P", "M", "A 0 100 0", "P 0 FF", "S I 0 100 OUT.HEX"},
       Mode::Pal,
       {"R", "S B OUT.BIN", "P", "M", "A 0 100 0", "P 0 FF", "S I 0 100 OUT.HEX"},
       {Mode::Pal, Mode::Pal, Mode::Pal, Mode::Pal, Mode::Eprom, Mode::Eprom, Mode::Eprom},
       {"", "[B][OUT.BIN]", "", "", "[0][100][0]", "[0][FF]", "[I][0][100][OUT.HEX]"}},
      // I asks only when DEFAULT.SYS exists: with or without its answer.
      {{"I", "I Y", "I n", "C"},
       Mode::Eprom,
       {"I", "I Y", "I n", "C"},
       {Mode::Eprom, Mode::Eprom, Mode::Eprom, Mode::Eprom},
       {"", "[Y]", "[n]", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.steps));
    const BatchPlan plan = Plan(c.steps, c.mode);
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      EXPECT_EQ(plan.steps[i].text, c.texts[i]);
      EXPECT_EQ(plan.steps[i].letter, std::toupper(static_cast<unsigned char>(c.texts[i][0])));
      EXPECT_EQ(plan.steps[i].mode, c.modes[i]) << c.texts[i];
      EXPECT_EQ(Joined(plan.steps[i].answers), c.answers[i]) << c.texts[i];
    }
  }
}

TEST(BatchSteps, OnlyIMayLeaveItsConfirmationUnasked) {
  const BatchPlan plan = Plan({"I Y", "O", "O FAST", "L I 0 A.HEX", "W", "M", "Z Y"}, Mode::Eprom);
  ASSERT_EQ(plan.error, "");
  const std::vector<std::size_t> asked = {0, 1, 1, 3, 0, 0, 1};
  for (std::size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(plan.steps[i].asked, asked[i]) << plan.steps[i].text;
}

TEST(BatchSteps, StepsThatCannotBeUnderstoodAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> steps;
    Mode mode;
    std::uint8_t epromType;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"W", "Q"}, Mode::Eprom, k27xx, "step 2 'Q': Q is no command of the EPROM menu"},
      {{"E"}, Mode::Eprom, k27xx, "step 1 'E': the editors are not steps"},
      {{"M", "E"}, Mode::Eprom, k27xx, "step 2 'E': the editors are not steps"},
      {{"X"}, Mode::Pal, k27xx, "step 1 'X': X is no step: the run ends after its last step"},
      {{"Z Y"}, Mode::Eprom, k27xx, "step 1 'Z Y': the EPROM menu offers no Z"},
      {{"M", "A 0 0 0"},
       Mode::Eprom,
       k27xx,
       "step 2 'A 0 0 0': A is a command of EPROM mode; the run is in PAL mode here"},
      {{"C"},
       Mode::Pal,
       k27xx,
       "step 1 'C': C is a command of EPROM mode; the run is in PAL mode here"},
      {{"M", "M", "Z Y"}, Mode::Eprom, k27xx, "step 3 'Z Y': the EPROM menu offers no Z"},
      // C stands in the menu of the 27xx types only, as the type then is.
      {{"C"}, Mode::Eprom, k28xx, "step 1 'C': the EPROM menu offers no C for this type"},
      {{"T A14", "C"}, Mode::Eprom, k27xx, "step 2 'C': the EPROM menu offers no C for this type"},
      {{"T b2", "C"}, Mode::Eprom, k27xx, "step 2 'C': the EPROM menu offers no C for this type"},
      // The form of a step.
      {{""}, Mode::Eprom, k27xx, "step 1 '': a step begins with a command letter"},
      {{"   "}, Mode::Eprom, k27xx, "step 1 '   ': a step begins with a command letter"},
      {{"LI 0 A.HEX"},
       Mode::Eprom,
       k27xx,
       "step 1 'LI 0 A.HEX': a step begins with a command letter and a blank"},
      {{"1"}, Mode::Eprom, k27xx, "step 1 '1': a step begins with a command letter and a blank"},
      // How many answers.
      {{"W 1"}, Mode::Eprom, k27xx, "step 1 'W 1': W takes no answers"},
      {{"L I 0"},
       Mode::Eprom,
       k27xx,
       "step 1 'L I 0': L takes the format, the address and the file name"},
      {{"M", "L J 0 F.JED"},
       Mode::Eprom,
       k27xx,
       "step 2 'L J 0 F.JED': L takes the format and the file name"},
      {{"T"}, Mode::Eprom, k27xx, "step 1 'T': T takes the type code"},
      {{"I Y Y"}, Mode::Eprom, k27xx, "step 1 'I Y Y': I takes Y or N, when DEFAULT.SYS exists"},
      {{"M", "Z"}, Mode::Eprom, k27xx, "step 2 'Z': Z takes Y or N"},
      // What the answers are.
      {{"M", "Z YES"},
       Mode::Eprom,
       k27xx,
       "step 2 'Z YES': the answer to a (Y/N) question is Y or N"},
      {{"I X"}, Mode::Eprom, k27xx, "step 1 'I X': the answer to a (Y/N) question is Y or N"},
      {{"L I 0 F\xC3\xA9.HEX"},
       Mode::Eprom,
       k27xx,
       "step 1 'L I 0 F\xC3\xA9.HEX': 'F\xC3\xA9.HEX' holds a key that cannot be typed"},
      {{"O FAST 19200"},
       Mode::Eprom,
       k27xx,
       "step 1 'O FAST 19200': the EPROM option screen has no choice '19200'"},
      {{"O MMI"},
       Mode::Eprom,
       k27xx,
       "step 1 'O MMI': the EPROM option screen has no choice 'MMI'"},
      {{"O FAST"}, Mode::Pal, k27xx, "step 1 'O FAST': the PAL option screen has no choice 'FAST'"},
      {{"O 300 9600"},
       Mode::Eprom,
       k27xx,
       "step 1 'O 300 9600': '9600' is a second choice of its kind"},
      {{"O FAST COM1 STANDARD"},
       Mode::Eprom,
       k27xx,
       "step 1 'O FAST COM1 STANDARD': 'STANDARD' is a second choice of its kind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.steps));
    const BatchPlan plan = Plan(c.steps, c.mode, c.epromType);
    EXPECT_EQ(plan.error, c.error);
    EXPECT_TRUE(plan.steps.empty());
  }
}

// Every answer is checked as the field that takes it will take it, under the mode, the types
// and the brand that DEFAULT.SYS and the steps before it set; the refusal names the answer and
// says why.
TEST(BatchSteps, AnswersAreCheckedAsTheirFieldsTakeThem) {
  struct Case {
    std::vector<std::string> steps;
    Mode mode;
    std::uint8_t palBrand;
    std::string error;  // "" when every step is understood
  };
  const std::vector<Case> cases = {
      // Type codes against the catalogue of the mode the step runs in.
      {{"T A20"},
       Mode::Eprom,
       1,
       "step 1 'T A20': 'A20': no EPROM type has the code A20 (A1-A15, B1-B4: see --list-types)"},
      {{"W", "T a01"},
       Mode::Eprom,
       1,
       "step 2 'T a01': 'a01': no EPROM type has the code A01 (A1-A15, B1-B4: see --list-types)"},
      {{"M", "T A20"},
       Mode::Eprom,
       1,
       "step 2 'T A20': 'A20': no PAL type has the code A20 (A1-A19, B1-B18: see --list-types)"},
      {{"T A19"}, Mode::Pal, 1, ""},
      // ... and the brand: the one DEFAULT.SYS names, then the one an O step chooses.
      {{"T A16"}, Mode::Pal, 2, "step 1 'T A16': 'A16': PAL type A16 is not offered by brand NS"},
      {{"O MMI", "T A16"}, Mode::Pal, 2, ""},
      {{"O NS 9600", "T a16"},
       Mode::Pal,
       1,
       "step 2 'T a16': 'a16': PAL type A16 is not offered by brand NS"},
      {{"T B15"}, Mode::Pal, 1, "step 1 'T B15': 'B15': PAL type B15 is offered by neither brand"},
      // The programming window, against the last address of the type the steps before chose.
      {{"T A11", "A 7FFF 1 FFFF"}, Mode::Eprom, 1, ""},
      {{"T A11", "A 8000 1 0"},
       Mode::Eprom,
       1,
       "step 2 'A 8000 1 0': '8000': the device address is past the last address 7FFF of the "
       "27256"},
      {{"A 3FFF 2 0"},
       Mode::Eprom,
       1,
       "step 1 'A 3FFF 2 0': '2': a window of 0002 bytes from device address 3FFF runs past the "
       "last address 3FFF of the 27128"},
      {{"T A1", "A 0 0 0"},
       Mode::Eprom,
       1,
       "step 2 'A 0 0 0': '0': a window of 0000 (65,536) bytes from device address 0000 runs past "
       "the last address 07FF of the 2716B"},
      {{"T A12", "A 0 0 0", "A 0 1000 F001"},
       Mode::Eprom,
       1,
       "step 3 'A 0 1000 F001': 'F001': a window of 1000 bytes from buffer address F001 runs past "
       "the buffer's end FFFF"},
      {{"A 0 1000 F000"}, Mode::Eprom, 1, ""},
      // Hex fields: 1-4 digits of either case.
      {{"A G000 0 0"},
       Mode::Eprom,
       1,
       "step 1 'A G000 0 0': 'G000': the device address is 1-4 hexadecimal digits"},
      {{"S B 0 12345 OUT.BIN"},
       Mode::Eprom,
       1,
       "step 1 'S B 0 12345 OUT.BIN': '12345': the length is 1-4 hexadecimal digits"},
      {{"P 10 f"},
       Mode::Eprom,
       1,
       "step 1 'P 10 f': 'f': the end address is below the start address 0010"},
      {{"P ff ff"}, Mode::Eprom, 1, ""},
      // The formats of the mode's menu, as a load or a save offers them.
      {{"S M 0 10 OUT.HEX"},
       Mode::Eprom,
       1,
       "step 1 'S M 0 10 OUT.HEX': 'M': a save in EPROM mode takes the format I (INTEL HEX), B "
       "(BINARY)"},
      {{"M", "L M A.HEX"},
       Mode::Eprom,
       1,
       "step 2 'L M A.HEX': 'M': a load in PAL mode takes the format I (INTEL HEX), J (JEDEC), H "
       "(HEX), B (BINARY)"},
      {{"L IB 0 A.HEX"},
       Mode::Eprom,
       1,
       "step 1 'L IB 0 A.HEX': 'IB': a load in EPROM mode takes the format I (INTEL HEX), M "
       "(MOTOROLA HEX), B (BINARY)"},
      // File names as the entry takes them; a path is no name, and a drive maps a directory.
      {{"L I 0 roms/FW.HEX"},
       Mode::Eprom,
       1,
       "step 1 'L I 0 roms/FW.HEX': 'roms/FW.HEX': a file name is 1-8 letters or digits, a dot and "
       "0-3 more, with an optional drive letter (A:FW.HEX); map a directory with --drive A=roms"},
      {{"S B 0 10 MY-FILE.BIN"},
       Mode::Eprom,
       1,
       "step 1 'S B 0 10 MY-FILE.BIN': 'MY-FILE.BIN': a file name is 1-8 letters or digits, a dot "
       "and 0-3 more, with an optional drive letter (A:FW.HEX)"},
      {{"M", "S J FIRMWARE1.JED"},
       Mode::Eprom,
       1,
       "step 2 'S J FIRMWARE1.JED': 'FIRMWARE1.JED': a file name is 1-8 letters or digits, a dot "
       "and 0-3 more, with an optional drive letter (A:FW.HEX)"},
      {{"S B 0 10 b:x1.b", "S I 0 1 NAME.", "S I 0 1 A:"},
       Mode::Eprom,
       1,
       "step 3 'S I 0 1 A:': 'A:': a file name is 1-8 letters or digits, a dot and 0-3 more, with "
       "an optional drive letter (A:FW.HEX)"},
      // M names the mode to be in.
      {{"M FLASH"},
       Mode::Eprom,
       1,
       "step 1 'M FLASH': 'FLASH': M takes EPROM or PAL, or nothing to switch the mode"},
      {{"M EPROM", "Z Y"}, Mode::Eprom, 1, "step 2 'Z Y': the EPROM menu offers no Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.steps));
    const BatchPlan plan = Plan(c.steps, c.mode, k27xx, c.palBrand);
    EXPECT_EQ(plan.error, c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(plan.refusedStep + 1, std::stoul(c.error.substr(5)));
    }
  }
}

// M alone switches; M EPROM and M PAL enter that mode, and name the current one for nothing.
TEST(BatchSteps, MNamesTheModeToBeIn) {
  for (const Mode start : {Mode::Eprom, Mode::Pal}) {
    const BatchPlan plan = Plan({"M PAL", "M pal", "M EPROM", "M", "M eprom"}, start);
    ASSERT_EQ(plan.error, "");
    const bool fromPal = start == Mode::Pal;
    const std::vector<bool> stays = {fromPal, true, false, false, false};
    const std::vector<Mode> modes = {start, Mode::Pal, Mode::Pal, Mode::Eprom, Mode::Pal};
    for (std::size_t i = 0; i < stays.size(); ++i) {
      EXPECT_EQ(plan.steps[i].staysInMode, stays[i]) << plan.steps[i].text << " from " << fromPal;
      EXPECT_EQ(plan.steps[i].mode, modes[i]) << plan.steps[i].text << " from " << fromPal;
      EXPECT_TRUE(plan.steps[i].answers.empty());
    }
  }
}

// A load's file must be there to read, in the current directory or on the drive it names,
// unless a step before it saves it; the entry finds a name in either case.
TEST(BatchSteps, ALoadsFileIsThereOrSavedByAnEarlierStep) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "roms");
  std::ofstream(dir.path() / "FW.HEX") << ":00000001FF\r\n";
  std::ofstream(dir.path() / "roms" / "OLD.BIN") << "x";
  PosixFileSystem files(dir.path(), {{'A', dir.path() / "roms"}});
  struct Case {
    std::vector<std::string> steps;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"L I 0 FW.HEX", "L i 0 fw.hex", "L B 0 a:old.bin"}, ""},
      {{"L I 0 NOFILE.HEX"},
       "step 1 'L I 0 NOFILE.HEX': 'NOFILE.HEX': there is no such file to read in the current "
       "directory"},
      {{"L B 0 B:OLD.BIN"},
       "step 1 'L B 0 B:OLD.BIN': 'B:OLD.BIN': there is no such file to read on drive B:"},
      {{"R", "S B 0 8000 COPY.BIN", "L b 0 copy.bin"}, ""},
      {{"L B 0 COPY.BIN", "S B 0 8000 COPY.BIN"},
       "step 1 'L B 0 COPY.BIN': 'COPY.BIN': there is no such file to read in the current "
       "directory"},
      {{"M", "S J A:FUSES.JED", "L J a:fuses.jed"}, ""},
      {{"M", "S J A:FUSES.JED", "L J FUSES.JED"},
       "step 3 'L J FUSES.JED': 'FUSES.JED': there is no such file to read in the current "
       "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.steps));
    EXPECT_EQ(Plan(c.steps, Mode::Eprom, k27xx, 1, &files).error, c.error);
  }
}

TEST(BatchSteps, EveryLetterOfAStepIsACommandOfItsModesTable) {
  for (Mode mode : {Mode::Eprom, Mode::Pal}) {
    const auto table = mode == Mode::Pal ? PalCommandTable() : EpromCommandTable();
    for (const CommandEntry& entry : table) {
      const std::string step(1, entry.letter);
      const BatchPlan plan = Plan({step}, mode);
      // A step with too few answers is refused for its answers, never for its letter.
      const bool isStep = plan.error.empty() || plan.error.find(" takes ") != std::string::npos;
      const bool expected = entry.letter != 'E' && entry.letter != 'X' &&
                            !(mode == Mode::Eprom && entry.letter == 'Z');
      EXPECT_EQ(isStep, expected) << entry.letter << ": " << plan.error;
    }
  }
}

// The letters run on through the three groups of a screen, so a name's letter depends on the mode.
// There are 11 speeds: on the EPROM screen 75 is E and 9600 is O, ten letters on; the PAL screen
// has two choices before them instead of four, so they run from C to M.
TEST(OptionLetters, NamesFindTheLettersOfEachScreen) {
  struct Case {
    Mode mode;
    std::string name;
    char letter;  // 0: no such choice
    // Group 1 holds the speeds and group 2 the ports. The value is not checked for names that are
    // not found.
    std::size_t group;
  };
  // A name matches in either case, by its first word or in full, so intel and Intel Intelligent
  // both give B. A part of a word such as 960, a later word such as standard in PAL mode, and an
  // empty name match nothing.
  const std::vector<Case> cases = {
      {Mode::Eprom, "STANDARD", 'A', 0},
      {Mode::Eprom, "intel", 'B', 0},
      {Mode::Eprom, "Intel Intelligent", 'B', 0},
      {Mode::Eprom, "QUICK-PULSE", 'D', 0},
      {Mode::Eprom, "75", 'E', 1},
      {Mode::Eprom, "9600", 'O', 1},
      {Mode::Eprom, "COM1", 'P', 2},
      {Mode::Eprom, "com2", 'Q', 2},
      {Mode::Eprom, "USER", 0, 0},
      {Mode::Eprom, "960", 0, 0},
      {Mode::Eprom, "", 0, 0},
      {Mode::Pal, "MMI", 'A', 0},
      {Mode::Pal, "ns", 'B', 0},
      {Mode::Pal, "NS standard", 'B', 0},
      {Mode::Pal, "75", 'C', 1},
      {Mode::Pal, "9600", 'M', 1},
      {Mode::Pal, "COM1", 'N', 2},
      {Mode::Pal, "COM2", 'O', 2},
      {Mode::Pal, "FAST", 0, 0},
      {Mode::Pal, "standard", 0, 0},
  };
  for (const Case& c : cases) {
    const auto found = FindOptionLetter(c.mode, c.name);
    if (c.letter == 0) {
      EXPECT_FALSE(found) << c.name;
      // There is no result to look into for an unknown name, so the checks below are passed over.
      continue;
    }
    // Must stop the test on failure, because the following lines dereference the optional.
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->letter, c.letter) << c.name;
    EXPECT_EQ(found->group, c.group) << c.name;
  }
}

}  // namespace
}  // namespace kv
