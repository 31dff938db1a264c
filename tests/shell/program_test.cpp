// Start-up, the banner, the main loops, the mode switch and the confirmed exit, run through
// the whole program with scripted keys.
#include "shell/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "platform/terminal/headless_terminal.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// Each test sets up a fresh TestMachine, queues keys, runs the whole program and then checks what
// is left on the screen, in the settings and in the data areas. Once the queued keys are used up
// the run ends with kScriptEndStatus, so that status means the program was still waiting for
// input, while 0, 130 and 255 are its own ways out. The leading blank in most scripts answers the
// banner, and the letters after it go to the menu.
const std::string kRule(80, '\xCD');

// row() returns all 80 characters of a screen row, so an expected text needs its trailing blanks
// before the two can be equal. Text longer than 80 would be cut.
std::string padded(std::string_view text) {
  std::string row(text);
  row.resize(80, ' ');
  return row;
}

TEST(StartUp, BannerStandsAsSpecifiedAndWaitsForAKey) {
  TestMachine t;
  EXPECT_EQ(t.runProgram(), kScriptEndStatus);  // no key: the banner waits
  const std::string indent(17, ' ');
  EXPECT_EQ(t.row(4), padded(indent + "\xC9" + std::string(40, '\xCD') + "\xBB"));
  EXPECT_EQ(t.row(5), padded(indent + "\xBA" + std::string(40, ' ') + "\xBA"));
  EXPECT_EQ(t.row(6), padded(indent + "\xBA      KV5136 PAL/EPROM PROGRAMMER       \xBA"));
  EXPECT_EQ(t.row(7), padded(indent + "\xBA" + std::string(40, ' ') + "\xBA"));
  // The version the build gives, after the label, with blanks to the box's edge.
  std::string version = "        PC SOFTWARE  VERSION " KV_VERSION;
  // The label takes 29 of the box's 40 columns, which leaves 11 for the version; the resize fills
  // or cuts to that width.
  version.resize(40, ' ');
  EXPECT_EQ(t.row(8), padded(indent + "\xBA" + version + "\xBA"));
  EXPECT_EQ(t.row(9), padded(indent + "\xBA" + std::string(40, ' ') + "\xBA"));
  EXPECT_EQ(t.row(10), padded(indent + "\xC8" + std::string(40, '\xCD') + "\xBC"));
  EXPECT_EQ(t.row(16), padded(std::string(24, ' ') + "Press any key to continue ..."));
  for (int r : {0, 1, 2, 3, 11, 12, 13, 14, 15, 17, 23, 24}) EXPECT_EQ(t.trimmedRow(r), "") << r;
  // The prompt starts at column 24 and has 29 characters, so the cursor rests right behind it at
  // 53.
  EXPECT_EQ(t.cursor(), (CursorPos{16, 53}));
  EXPECT_EQ(t.attr(6, 30), kAttrNormal);
}

TEST(StartUp, KeyTypedBeforeTheBannerIsDiscarded) {
  TestMachine t;
  t.terminal.typeAhead("x");
  t.clock.sleepFor(std::chrono::seconds(1));  // while the program was starting
  EXPECT_EQ(t.runProgram(), kScriptEndStatus);
  // Had the early key counted as an answer, the run would still end with kScriptEndStatus, in the
  // menu. Only the prompt on row 16 tells the two cases apart.
  EXPECT_EQ(t.trimmedRow(16), std::string(24, ' ') + "Press any key to continue ...");
}

TEST(StartUp, WithoutAnyPortPrintsTheMessageAndEndsWith255) {
  TestMachine t(/*withPort=*/false);
  EXPECT_EQ(t.runProgram(), 255);
  EXPECT_EQ(t.trimmedRow(0), "RS232 not available");
  EXPECT_EQ(t.m().screen.bells(), 1u);
  EXPECT_EQ(t.cursor(), (CursorPos{1, 0}));
}

TEST(StartUp, FirstPresentPortBecomesCurrent) {
  TestMachine t(/*withPort=*/false);
  t.ports.set(1, std::make_unique<Uart8250>(std::make_unique<test::SilentLine>()));
  t.type(" ");
  t.runProgram();
  // ComPort counts from zero: slot 1 of the table is the port shown as COM2.
  EXPECT_EQ(t.m().settings.ComPort, 1);
  EXPECT_EQ(t.m().link.PortTable, (std::array<std::uint16_t, 4>{0, 0x2F8, 0, 0}));
  EXPECT_EQ(t.trimmedRow(0).substr(31), "RS232 PORT:COM2          DEVICE ADDR:0000");
}

TEST(StartUp, FillsTheBufferAndClearsThePattern) {
  TestMachine t;
  // Neither marker equals the value expected after start-up, so an area left untouched fails the
  // test.
  t.m().deviceBuffer.fill(0x12);
  t.m().patternMemory.fill(0x34);
  t.type(" ");
  t.runProgram();
  for (auto b : t.m().deviceBuffer) ASSERT_EQ(b, 0xFF);
  for (auto b : t.m().patternMemory) ASSERT_EQ(b, 0x00);
}

TEST(Exit, YesAndEnterEndsWithStatusZeroOnABlankScreen) {
  TestMachine t;
  t.type(" X\r");
  t.type("Y\r");
  EXPECT_EQ(t.runProgram(), 0);
  for (int r = 0; r < 25; ++r) EXPECT_EQ(t.trimmedRow(r), "") << r;
  EXPECT_EQ(t.cursor(), (CursorPos{23, 0}));
}

TEST(Exit, QuestionStandsAtRow23Column20) {
  TestMachine t;
  t.type(" X\r");
  t.runProgram();
  EXPECT_EQ(t.row(23).substr(20, 12), "Exit (Y/N) ?");
  // The question starts at column 20 and is 12 characters long, which puts the cursor at 32.
  EXPECT_EQ(t.cursor(), (CursorPos{23, 32}));
}

TEST(Exit, AnythingButYesKeepsTheProgramInTheSameMode) {
  // The last answer types Y, then n and a backspace before Enter: a Y seen along the way is not
  // enough to end the program.
  for (std::string_view answer : {"N", "\r", "\x1b", "Yn\x08\r"}) {
    TestMachine t;
    t.type(" X\r");
    t.type(answer);
    EXPECT_EQ(t.runProgram(), kScriptEndStatus) << answer;
    EXPECT_EQ(t.row(0).substr(19, 5), "EPROM") << answer;
    EXPECT_EQ(t.trimmedRow(23), "") << answer;
  }
}

TEST(Exit, EscInTheMenuMovesToXAndNeedsEnter) {
  TestMachine t;
  t.type(" \x1b");
  EXPECT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.row(20).substr(34, 1), "X");
  EXPECT_EQ(t.trimmedRow(23), "");
}

TEST(BreakKey, CtrlCWhileAKeyIsAwaitedEndsAtOnceWith130) {
  TestMachine t;
  t.type(" W");
  t.type("\x03");
  EXPECT_EQ(t.runProgram(), 130);
  EXPECT_EQ(t.row(0).substr(19, 5), "EPROM");  // the screen is not cleared
}

TEST(ModeSwitch, BothDataAreasSurviveAndTheBarReturnsToR) {
  TestMachine t;
  t.writeFile("ONE.BIN", std::string_view("\x5A", 1));
  t.type(" ");
  t.type("I\r");                    // DEFAULT.SYS does not exist yet: saved without a question
  t.type("L\rB\r1234\rONE.BIN\r");  // one byte into the buffer at 1234
  t.type("M\r");                    // to PAL
  t.type("E\r-\x1b");               // one fuse blown in the editor
  // With the switch above that makes four, so the run ends in EPROM mode after each area has twice
  // been out of use.
  t.type("M\rM\rM\r");              // to EPROM, to PAL and back to EPROM
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.m().deviceBuffer[0x1234], 0x5A);
  // One byte of the 65536 was loaded from the file; all others keep the 0xFF from start-up.
  EXPECT_EQ(std::count(t.m().deviceBuffer.begin(), t.m().deviceBuffer.end(), 0xFF), 65535);
  EXPECT_EQ(std::count(t.m().patternMemory.begin(), t.m().patternMemory.end(), 0), 399)
      << "the blown fuse is still there";
  EXPECT_EQ(t.m().settings.WorkMode, 0);
  EXPECT_EQ(t.m().menu.SelectedCommand, 0);
  EXPECT_EQ(t.attr(4, 0), kAttrHighlight);
  EXPECT_EQ(t.row(20).substr(34, 1), "R");
}

TEST(ModeSwitch, StoredWorkModeOneStartsInPalMode) {
  TestMachine t;
  SettingsBlock s;
  s.WorkMode = 1;
  auto bytes = s.bytes();
  // The sum is taken after WorkMode is set, so that it matches the bytes written to the file.
  bytes[17] = SettingsSum(bytes);
  t.writeFile("DEFAULT.SYS", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  t.type(" ");
  t.runProgram();
  EXPECT_EQ(t.row(0).substr(19, 3), "PAL");
  EXPECT_EQ(t.attr(0, 19), kAttrBright);
}

TEST(SecurityFuse, DecliningRunsNeitherTheCommandNorTheCleanUp) {
  TestMachine t;
  t.type(" M\r");  // to PAL mode
  t.type("Z\r");
  // A single N settles this question without Enter, unlike the exit question.
  t.type("N");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  // The operation would have sent its request and announced the wait on row 23.
  EXPECT_EQ(t.trimmedRow(23), "");
  // The selected letter stands on row 19 in PAL mode and on row 20 in EPROM mode.
  EXPECT_EQ(t.row(19).substr(34, 1), "Z");
}

TEST(SecurityFuse, QuestionStandsAtColumn17) {
  TestMachine t;
  t.type(" M\rZ\r");
  t.runProgram();
  EXPECT_EQ(t.row(23).substr(17, 42), "Are you sure to burn security fuse (Y/N) ?");
  EXPECT_EQ(t.cursor(), (CursorPos{23, 59}));
}

}  // namespace
}  // namespace kv
