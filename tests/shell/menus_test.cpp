// The status panels and command menus of both modes, row by row, and the highlight bar.
#include "shell/menus.hpp"

#include <gtest/gtest.h>

#include "catalogue/eprom_catalogue.hpp"
#include "console/console.hpp"
#include "devices/eprom_type.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// The rule fills all 80 columns, so `trimmedRow()` has nothing to cut and the same string serves
// comparisons with `row()` and `trimmedRow()`.
const std::string kRule(80, '\xCD');

// Runs a menu with the given keys; the menu returns on Enter or the run ends with the keys.
std::optional<std::uint8_t> runMenu(TestMachine& t, bool pal, std::string_view keys) {
  // The tests write type numbers straight into the settings, so what depends on the type has to be
  // worked out again before the menu draws. The geometry is needed for the PAL menu only.
  if (pal) SetTypeGeometry(t.m());
  DeriveTypeValues(t.m());
  t.type(keys);
  std::optional<std::uint8_t> chosen;
  // The assignment happens only when the menu returns. If the keys run out first, `chosen` stays
  // empty, so a test that only looks at the screen gets `nullopt` and ignores it.
  t.run([&](Machine& m) { chosen = pal ? PalMenu(m) : EpromMenu(m); });
  return chosen;
}

// With no keys the run stops while the menu waits, which leaves the freshly drawn screen to
// compare. Three panel rows, a rule, 15 commands, a rule, the prompt, a rule and three empty rows
// make up the 25.
TEST(EpromMenu, PanelAndMenuRowByRow) {
  TestMachine t;
  runMenu(t, false, "");
  const std::vector<std::string> expected = {
      "         MODE     :EPROM       RS232 PORT:COM1          DEVICE ADDR:0000",
      "         TYPE     :27128       BAUD RATE :9600          LENGTH/SIZE:4000",
      "         LAST ADDR:3FFF        ALGORITHM :INTEL         BUFFER ADDR:0000",
      kRule,
      "                  R:  READ                       | PC <-- PROGRAMMER",
      "                  W:  WRITE                      | PC --> PROGRAMMER",
      "                  V:  VERIFY                     | PC --> PROGRAMMER",
      "                  B:  BLANK CHECK                | PROGRAMMER",
      "                  C:  COPY                       | PROGRAMMER",
      "                  L:  LOAD FILE                  | PC <-- DISK",
      "                  S:  SAVE FILE                  | PC --> DISK",
      "                  E:  EDIT BUFFER MEMORY         | PC",
      "                  P:  PRINT BUFFER MEMORY        | PC",
      "                  A:  SET ADDRESS/LENGTH         | PC",
      "                  O:  SET ALGORITHM/RS232        | PC",
      "                  T:  SET DEVICE TYPE            | PC",
      "                  I:  SAVE DEFAULT SETTINGS      | PC",
      "                  M:  CHANGE MODE (TO PAL)       | PC",
      "                  X:  EXIT                       | PC",
      kRule,
      "                  SELECT COMMAND: R",
      kRule,
      "",
      "",
      "",
  };
  for (int r = 0; r < 25; ++r)
    EXPECT_EQ(t.trimmedRow(r), expected[static_cast<std::size_t>(r)]) << t.picture();
  // The mode name fills columns 19 to 23, from E to M, and is bright at both ends. The type name
  // below it starts in the same column but has the normal attribute.
  EXPECT_EQ(t.attr(0, 19), kAttrBright);
  EXPECT_EQ(t.attr(0, 23), kAttrBright);
  EXPECT_EQ(t.attr(1, 19), kAttrNormal);
  // The bar covers the full width of the selected row, here READ on row 4, and must not spill into
  // row 5.
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(t.attr(4, c), kAttrHighlight);
    EXPECT_EQ(t.attr(5, c), kAttrNormal);
  }
  // The prompt puts the selected letter in column 34, and the cursor waits just behind it.
  EXPECT_EQ(t.cursor(), (CursorPos{20, 35}));
}

// This menu has 14 commands, one fewer than the full EPROM menu, so the prompt is on row 19
// instead of 20.
TEST(PalMenu, PanelAndMenuRowByRow) {
  TestMachine t;
  t.m().settings.WorkMode = 1;
  runMenu(t, true, "");
  const std::vector<std::string> expected = {
      "         MODE     :PAL         RS232 PORT:COM1",
      "         TYPE     :10H8        BAUD RATE :9600",
      "         I/P LINES:32/64       BRAND     :MMI",
      kRule,
      "                  R:  READ                         | PC <-- PROGRAMMER",
      "                  W:  WRITE                        | PC --> PROGRAMMER",
      "                  V:  VERIFY                       | PC --> PROGRAMMER",
      "                  B:  BLANK CHECK                  | PROGRAMMER",
      "                  Z:  BURN SECURITY FUSE           | PROGRAMMER",
      "                  L:  LOAD FILE                    | PC <-- DISK",
      "                  S:  SAVE FILE                    | PC --> DISK",
      "                  E:  EDIT PATTERN DATA            | PC",
      "                  P:  PRINT PATTERN DATA           | PC",
      "                  O:  SET BRAND/RS232              | PC",
      "                  T:  SET DEVICE TYPE              | PC",
      "                  I:  SAVE DEFAULT SETTINGS        | PC",
      "                  M:  CHANGE MODE (TO EPROM)       | PC",
      "                  X:  EXIT                         | PC",
      kRule,
      "                  SELECT COMMAND: R",
      kRule,
      "",
  };
  for (int r = 0; r < static_cast<int>(expected.size()); ++r)
    EXPECT_EQ(t.trimmedRow(r), expected[static_cast<std::size_t>(r)]) << t.picture();
  EXPECT_EQ(t.attr(0, 19), kAttrBright);
}

// A 24-pin type changes the I/P LINES field from 32/64 to 40/80. Type 30 is the one that B7
// chooses on the type screen.
TEST(PalMenu, TwentyFourPinTypeShowsFortyEightyAndBrandTwo) {
  TestMachine t;
  t.m().settings.PalType = 30;
  t.m().settings.PalBrand = 2;
  runMenu(t, true, "");
  EXPECT_EQ(t.trimmedRow(1), "         TYPE     :20L10       BAUD RATE :9600");
  EXPECT_EQ(t.trimmedRow(2), "         I/P LINES:40/80       BRAND     :NS standard");
}

// A hidden command leaves no gap: the rows below it move up, and the rules and the prompt follow.
// Types 13 and 19 lose C, so their prompt is on row 4 + 14 + 1 = 19, while type 8 has it on row
// 20.
TEST(EpromMenu, HiddenCommandsFollowTheMenuKind) {
  struct Case {
    std::uint8_t type;
    int lines;
    std::string letters;
  };
  const std::vector<Case> cases = {
      {8, 15, "RWVBCLSEPAOTIMX"}, {13, 14, "RWVBLSEPAOTIMX"}, {19, 14, "RWVBLSEPAOTIMX"}};
  for (const auto& c : cases) {
    TestMachine t;
    t.m().settings.EpromType = c.type;
    runMenu(t, false, "");
    std::string letters;
    // Column 18 holds the command letter, so reading down it gives the visible commands in order.
    for (int r = 4; r < 4 + c.lines; ++r) letters += t.row(r)[18];
    EXPECT_EQ(letters, c.letters) << int(c.type);
    EXPECT_EQ(t.row(4 + c.lines), kRule);
    EXPECT_EQ(t.trimmedRow(4 + c.lines + 1), "                  SELECT COMMAND: R");
    EXPECT_EQ(t.row(4 + c.lines + 2), kRule);
  }
}

struct KeyCase {
  std::string keys;
  char letter;  // the highlighted command afterwards
};

TEST(EpromMenu, BarMovesWithArrowsLettersAndEsc) {
  // An extended key arrives as a zero byte followed by its scan code. The explicit length of 2 is
  // needed because the zero would otherwise end the string at once.
  const std::string up("\0\x48", 2), down("\0\x50", 2), f1("\0\x3B", 2);
  // The bar wraps at both ends: up from R gives X, and down from X gives R. Esc moves it to X
  // without leaving the menu, and letters work in either case. Keys without a command leave the
  // bar where it was.
  const std::vector<KeyCase> cases = {
      {up, 'X'},
      {up + down, 'R'},
      {down + down, 'V'},
      {"x" + down, 'R'},
      {"\x1b", 'X'},
      {"t", 'T'},
      {"T", 'T'},
      {"z", 'R'},  // Z is hidden
      {"1!", 'R'},
      {f1, 'R'},
      {"a" + up, 'P'},
      {"[", 'R'},
      // Alt combinations are extended keys without a meaning here: Alt-W, Alt-X, Alt-R.
      {std::string("\0\x11", 2), 'R'},
      {std::string("\0\x2D", 2), 'R'},
      {'t' + std::string("\0\x13", 2), 'T'},
  };
  for (const auto& c : cases) {
    TestMachine t;
    runMenu(t, false, c.keys);
    EXPECT_EQ(t.row(20)[34], c.letter) << c.keys;
    // Counting the highlighted rows catches a bar that was drawn at its new place but not removed
    // from the old one.
    int highlighted = 0;
    for (int r = 4; r <= 18; ++r)
      if (t.attr(r, 0) == kAttrHighlight) {
        ++highlighted;
        EXPECT_EQ(t.row(r)[18], c.letter) << c.keys;
        EXPECT_EQ(t.attr(r, 79), kAttrHighlight);
      }
    EXPECT_EQ(highlighted, 1) << c.keys;
  }
}

// With COPY hidden the menu has 14 commands, so the prompt is read from row 19. Ignored letters
// must leave the selection on R.
TEST(EpromMenu, CopyAndEraseLettersAreIgnoredForA28xxType) {
  TestMachine t;
  t.m().settings.EpromType = 15;
  runMenu(t, false, "CZcz");
  EXPECT_EQ(t.row(19)[34], 'R');
}

// Three different addresses are used so that a mix-up between the transfer fields would show.
TEST(EpromMenu, EnterPresetsTheOperationAndTheTransferState) {
  TestMachine t;
  t.m().settings.DeviceAddress = 0x0100;
  t.m().settings.DeviceLength = 0x0200;
  t.m().settings.BufferAddress = 0x0300;
  // Two downs and Enter, five bytes in all. The menu returns a position counted from 0, so R, W, V
  // makes VERIFY 2. Its operation mask is 1 << 2 = 0x04.
  const auto chosen = runMenu(t, false, std::string("\0\x50\0\x50\r", 5));
  ASSERT_EQ(chosen, 2);  // VERIFY
  EXPECT_EQ(t.m().menu.CurrentOperation, 0x04);
  EXPECT_EQ(t.m().menu.OperationBit, 2);
  EXPECT_EQ(t.m().transfer.RunningDeviceAddress, 0x0100);
  EXPECT_EQ(t.m().transfer.TargetAddress, 0x0300);
  EXPECT_EQ(t.m().transfer.RemainingCount, 0x0200);
}

// The position in the table and the operation bit are different numbers: Z is at position 4 but
// has bit 3.
TEST(PalMenu, EnterPresetsTheWholeMapAndOperationBits) {
  TestMachine t;
  t.m().settings.PalType = 24;
  auto chosen = runMenu(t, true, "Z\r");
  ASSERT_EQ(chosen, 4);
  EXPECT_EQ(t.m().menu.OperationBit, 3);
  EXPECT_EQ(t.m().transfer.RunningDeviceAddress, 0);
  EXPECT_EQ(t.m().transfer.TargetAddress, 0);
  // The count is the fuse map in bytes: 40 inputs times 80 product lines are 3200 fuses, and at
  // eight to a byte that is 400.
  EXPECT_EQ(t.m().transfer.RemainingCount, 400);
  // The same machine is used again, so the values left by Z must be replaced. For O they become
  // 0xFF and 0.
  chosen = runMenu(t, true, "O\r");
  ASSERT_EQ(chosen, 9);
  EXPECT_EQ(t.m().menu.CurrentOperation, 0xFF);
  EXPECT_EQ(t.m().menu.OperationBit, 0);
}

TEST(Menus, AMessageStaysUntilTheFirstKeyEvenAnIgnoredOne) {
  TestMachine t;
  // The literal is split after `\x07` because the D of "Disk" is a hex digit and would be read as
  // part of the escape.
  ShowMessage(t.m(),
              "\x07"
              "Disk full !!\r\n");
  // Entering the menu does not clear the message. The second run presses 1, which selects nothing,
  // yet the message goes.
  runMenu(t, false, "");
  EXPECT_EQ(t.trimmedRow(23).substr(20), "Disk full !!");
  runMenu(t, false, "1");
  EXPECT_EQ(t.trimmedRow(23), "");
}

// Keys that come in one burst (typed fast over a slow link, or by a terminal that delivers
// several keys in one read) are all taken; keys that waited while the program was busy are not.
TEST(Menus, ALetterAndEnterInOneBurstRunTheCommand) {
  TestMachine t;
  // The delay makes the keys arrive after the menu has started to wait, unlike the typed-ahead
  // keys in the next test.
  t.terminal.typeAfter(std::chrono::milliseconds(1), "l\r");
  const auto chosen = runMenu(t, false, "");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(EpromCommandTable()[*chosen].letter, 'L');
}

TEST(Menus, KeysTypedWhileTheProgramWasBusyAreDiscarded) {
  TestMachine t;
  // These keys are already waiting when the menu starts, so W and its Enter must not run a WRITE
  // nobody asked for at this prompt.
  t.terminal.typeAhead("w\r");
  t.clock.sleepFor(std::chrono::seconds(1));  // a transfer
  EXPECT_EQ(runMenu(t, false, ""), std::nullopt);
  EXPECT_EQ(t.row(20)[34], 'R');
}

TEST(Menus, TheSameLetterAgainChangesNothing) {
  TestMachine once, twice;
  runMenu(once, false, "W");
  runMenu(twice, false, "WW");
  EXPECT_EQ(twice.picture(), once.picture());
  for (int r = 4; r <= 18; ++r) EXPECT_EQ(twice.attr(r, 0), once.attr(r, 0)) << r;
  EXPECT_EQ(twice.cursor(), once.cursor());
}

TEST(Menus, AHiddenSelectionLandsOnTheNextVisibleCommand) {
  TestMachine t;
  // Position 4 counts the hidden command too. The selection moves on to L at position 5, which is
  // drawn on row 8, where COPY would have been.
  t.m().menu.SelectedCommand = 4;  // COPY, hidden for a 25xx type
  t.m().settings.EpromType = 13;
  runMenu(t, false, "");
  EXPECT_EQ(t.row(19)[34], 'L');
  EXPECT_EQ(t.attr(8, 0), kAttrHighlight);
}

TEST(StatusPanels, EveryValueOfEveryFieldShowsWithoutReadingPastATable) {
  // One byte value goes into all six fields at once, so 256 rounds cover each field's whole range.
  for (int value = 0; value < 256; ++value) {
    TestMachine t;
    SettingsBlock& s = t.m().settings;
    const auto v = static_cast<std::uint8_t>(value);
    s.EpromType = v;
    s.ComPort = v;
    s.BaudIndex = v;
    s.Algorithm = v;
    s.PalType = v;
    s.PalBrand = v;
    DeriveTypeValues(t.m());
    SetTypeGeometry(t.m());
    EpromStatusPanel(t.m());
    EXPECT_EQ(t.row(3), kRule);
    // Port values 0 to 8 show as COM1 to COM9, so 8 gives COM9 and 9 already gives a question
    // mark.
    EXPECT_EQ(t.row(0).substr(31, 15), value < 9
                                           ? "RS232 PORT:COM" + std::string(1, char('1' + value))
                                           : std::string("RS232 PORT:COM?"))
        << value;
    // This panel is drawn over the EPROM one, so comparing the whole of row 2 also shows that no
    // text of the longer panel is left.
    PalStatusPanel(t.m());
    EXPECT_EQ(t.row(3), kRule);
    // Types 1-23 and the numbers below them have the 20-pin shape, all others the 24-pin one.
    EXPECT_EQ(t.trimmedRow(2), std::string("         I/P LINES:") +
                                   (value <= 23 ? "32/64" : "40/80") + "       BRAND     :" +
                                   (value == 1   ? "MMI"
                                    : value == 2 ? "NS standard"
                                                 : "?"))
        << value << "\n"
        << t.picture(0, 3);
  }
}

// Baud index 11 and algorithm 6 are the first values past the end of their lists. The question
// mark is padded like a name, so the fields to its right keep their columns.
TEST(StatusPanels, OutOfRangeNamesShowAQuestionMark) {
  TestMachine t;
  t.m().settings.EpromType = 0;
  t.m().settings.BaudIndex = 11;
  t.m().settings.Algorithm = 6;
  DeriveTypeValues(t.m());
  EpromStatusPanel(t.m());
  EXPECT_EQ(t.trimmedRow(1),
            "         TYPE     :?           BAUD RATE :?             LENGTH/SIZE:4000");
  EXPECT_EQ(t.trimmedRow(2),
            "         LAST ADDR:3FFF        ALGORITHM :?             BUFFER ADDR:0000");
  // Algorithm 5 is the last one with a name, and its 12 characters start at column 42.
  t.m().settings.Algorithm = 5;
  EpromStatusPanel(t.m());
  EXPECT_EQ(t.row(2).substr(42, 12), "USER DEFINED");
}

}  // namespace
}  // namespace kv
