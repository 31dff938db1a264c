// The check of batch steps before a run: what each menu command takes, the mode that M steps
// and the EPROM type that T steps lead to, and why a step cannot be understood.
#include "shell/batch_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menus.hpp"
#include "shell/option_screens.hpp"

namespace kv {
namespace {

// Menu kinds passed as the third argument of PlanBatchSteps. They matter for the C command, which
// the menu offers for the first kind and not for the second.
constexpr std::uint8_t k27xx = 0;
constexpr std::uint8_t k28xx = 2;

// Puts each word in brackets so that word limits and empty words stay visible: no answers give an
// empty string, while one empty answer gives [].
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "]";
  return text;
}

// Plans whole step lists and compares each step's text, letter, mode and answers. Only the blanks
// are normalised in the text, so "  t   a7 " becomes "t a7"; the case of text and answers is kept,
// and the letter alone is made upper case.
TEST(BatchSteps, UnderstoodStepsGiveTheirLettersModesAndAnswers) {
  struct Case {
    std::vector<std::string> steps;
    // The mode the run starts in, before any M step.
    Mode mode;
    // Per step: its text, its letter's mode and its answers.
    std::vector<std::string> texts;
    // The mode in which each letter is looked up. An M step carries the mode it leaves, and the
    // switch shows from the next step on.
    std::vector<Mode> modes;
    // Each string is the step's answers as rendered by Joined.
    std::vector<std::string> answers;
  };
  // An O step turns its choices into one answer of screen letters in the order given: FAST 9600
  // COM1 becomes COP, and com2 intel becomes QB. A bare O still has one answer, the empty one,
  // unlike M, which has none.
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
    const BatchPlan plan = PlanBatchSteps(c.steps, c.mode, k27xx);
    // Stops the test on a refusal, since a refused plan has no steps and the loop below would have
    // nothing to compare.
    ASSERT_EQ(plan.error, "");
    ASSERT_EQ(plan.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      EXPECT_EQ(plan.steps[i].text, c.texts[i]);
      // The cast keeps toupper defined for characters outside ASCII, which may be negative as
      // plain char.
      EXPECT_EQ(plan.steps[i].letter, std::toupper(static_cast<unsigned char>(c.texts[i][0])));
      EXPECT_EQ(plan.steps[i].mode, c.modes[i]) << c.texts[i];
      EXPECT_EQ(Joined(plan.steps[i].answers), c.answers[i]) << c.texts[i];
    }
  }
}

// Compares the number of questions a step must see asked with the answers it brings. They differ
// only for I, whose question depends on a file that the plan cannot count on.
TEST(BatchSteps, OnlyIMayLeaveItsConfirmationUnasked) {
  const BatchPlan plan =
      PlanBatchSteps({"I Y", "O", "O FAST", "L I 0 A.HEX", "W", "M", "Z Y"}, Mode::Eprom, k27xx);
  ASSERT_EQ(plan.error, "");
  // I Y brings one answer but must be asked nothing, so 0. Both O steps count 1, even the one
  // without choices, L counts its three answers, and Z Y counts 1 because its question always
  // comes.
  const std::vector<std::size_t> asked = {0, 1, 1, 3, 0, 0, 1};
  for (std::size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(plan.steps[i].asked, asked[i]) << plan.steps[i].text;
}

// Each refusal names the step, counted from 1, quotes it as it was given, blanks included, and
// states one reason.
TEST(BatchSteps, StepsThatCannotBeUnderstoodAreRefusedWithTheirReason) {
  struct Case {
    std::vector<std::string> steps;
    Mode mode;
    // The kind of the EPROM type at the start. A T step changes it for the steps that follow, so C
    // is accepted at first but refused after T A14.
    std::uint8_t menuKind;
    std::string error;
  };
  // Mode is followed through the list as well: after two M steps the run is back in EPROM mode, so
  // Z is refused there although PAL mode has it.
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
    const BatchPlan plan = PlanBatchSteps(c.steps, c.mode, c.menuKind);
    EXPECT_EQ(plan.error, c.error);
    // A refusal discards the whole plan, including valid steps before the bad one, such as the W
    // in front of Q. This is what lets a caller run nothing on an error.
    EXPECT_TRUE(plan.steps.empty());
  }
}

// Ties the planner to the command tables of the menus: each table letter is tried as a bare step
// and must be accepted or refused as a letter in the expected way. A letter added to a table
// without planner support fails here.
TEST(BatchSteps, EveryLetterOfAStepIsACommandOfItsModesTable) {
  for (Mode mode : {Mode::Eprom, Mode::Pal}) {
    const auto table = mode == Mode::Pal ? PalCommandTable() : EpromCommandTable();
    for (const CommandEntry& entry : table) {
      const std::string step(1, entry.letter);
      // The 27xx kind is used because C is refused for other types, which would look like an
      // unknown letter.
      const BatchPlan plan = PlanBatchSteps({step}, mode, k27xx);
      // A step with too few answers is refused for its answers, never for its letter.
      const bool isStep = plan.error.empty() || plan.error.find(" takes ") != std::string::npos;
      // The exceptions are the editors, the exit, and Z in EPROM mode. Their refusals do not
      // contain " takes ", so they count as no step, whereas a bare L is told what it takes and
      // counts as one.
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
