// The console kit: fixed-position text, teletype output, number printers, conversions and the
// yes/no prompt.
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/terminal/headless_terminal.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// Row 3 takes the first 80 of the 82 characters; "AB" goes on at row 4, columns 0 and 1, which
// leaves the cursor at column 2.
TEST(PutText, RuleOfEightyFillsTheRowAndTextGoesOnBelow) {
  TestMachine t;
  PutText(t.m(), std::string(80, '\xCD') + "AB", 3, 0, kAttrNormal);
  EXPECT_EQ(t.row(3), std::string(80, '\xCD'));
  EXPECT_EQ(t.row(4).substr(0, 3), "AB ");
  EXPECT_EQ(t.cursor(), (CursorPos{4, 2}));
}

TEST(PutText, CrLfBlanksTheRestOfTheRowWithTheAttribute) {
  TestMachine t;
  PutText(t.m(), std::string(80, 'x'), 5, 0, kAttrNormal);
  // The line end is written at column 20, so only columns 20 to 79 are blanked and take the new
  // attribute. The 20 cells before it keep both text and attribute.
  PutText(t.m(), "\r\n", 5, 20, kAttrHighlight);
  EXPECT_EQ(t.row(5), std::string(20, 'x') + std::string(60, ' '));
  EXPECT_EQ(t.attr(5, 19), kAttrNormal);
  EXPECT_EQ(t.attr(5, 20), kAttrHighlight);
  EXPECT_EQ(t.attr(5, 79), kAttrHighlight);
  EXPECT_EQ(t.cursor(), (CursorPos{6, 0}));
}

TEST(PutText, LeadingBellRingsWithoutTakingAColumn) {
  TestMachine t;
  PutText(t.m(), "\x07Hi", 23, 20, kAttrNormal);
  EXPECT_EQ(t.row(23).substr(20, 2), "Hi");
  EXPECT_EQ(t.m().screen.bells(), 1u);
  EXPECT_EQ(t.cursor(), (CursorPos{23, 22}));
}

TEST(PutText, NeverWritesBelowTheLastRow) {
  TestMachine t;
  // Only 80 of the 200 characters fit. The other 120 must be dropped: a scroll would leave row 24
  // partly blank, and a wrap would show in row 0.
  PutText(t.m(), std::string(200, 'z'), 24, 0, kAttrNormal);
  EXPECT_EQ(t.row(24), std::string(80, 'z'));
  EXPECT_EQ(t.trimmedRow(0), "");
}

TEST(PrintChar, KeepsTheCellAttributeAndScrollsOnTheLastRow) {
  TestMachine t;
  PutText(t.m(), "top", 0, 0, kAttrNormal);
  // PrintChar is given no attribute, so the cell is coloured beforehand to show that printing
  // leaves it as it was.
  Recolour(t.m(), 24, 0, kAttrHighlight, 1);
  SetCursor(t.m(), 24, 0);
  PrintChar(t.m(), 'Q');
  EXPECT_EQ(t.attr(24, 0), kAttrHighlight);
  PrintString(t.m(), "\r\n");
  EXPECT_EQ(t.trimmedRow(23), "Q");
  EXPECT_EQ(t.trimmedRow(0), "");  // "top" scrolled off
  EXPECT_EQ(t.cursor(), (CursorPos{24, 0}));
}

TEST(Recolour, RunContinuesAcrossTheRowEnd) {
  TestMachine t;
  // Four cells from column 78 are (4,78), (4,79), (5,0) and (5,1). The checks at (4,77) and (5,2)
  // stand just outside the run.
  Recolour(t.m(), 4, 78, kAttrHighlight, 4);
  EXPECT_EQ(t.attr(4, 77), kAttrNormal);
  EXPECT_EQ(t.attr(4, 79), kAttrHighlight);
  EXPECT_EQ(t.attr(5, 1), kAttrHighlight);
  EXPECT_EQ(t.attr(5, 2), kAttrNormal);
}

TEST(ScreenAreas, ClearingTheMenuOrTheMessageAreaLeavesTheOtherRows) {
  TestMachine t;
  // Filling with the highlight attribute lets the later check at (4,0) show that clearing resets
  // the colour as well as the text.
  for (int r = 0; r < kScreenRows; ++r) PutText(t.m(), "row", r, 0, kAttrHighlight);
  ClearMenuArea(t.m());
  for (int r = 0; r < kScreenRows; ++r)
    EXPECT_EQ(t.trimmedRow(r), r >= 4 && r <= 22 ? "" : "row") << r;
  EXPECT_EQ(t.attr(4, 0), kAttrNormal);
  ClearMessageArea(t.m());
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(t.trimmedRow(r), r <= 3 ? "row" : "") << r;
}

TEST(Numbers, PrintDecimalAndHexWord) {
  // Leading zeros are dropped, but zeros inside or at the end must print, as in 105, 40 and 100,
  // and 0 itself still gives one digit.
  const std::vector<std::pair<std::uint8_t, std::string>> decimals = {
      {0, "0"}, {7, "7"}, {40, "40"}, {105, "105"}, {255, "255"}, {100, "100"}, {9, "9"}};
  for (const auto& [value, text] : decimals) {
    TestMachine t;
    SetCursor(t.m(), 2, 0);
    PrintDecimal(t.m(), value);
    EXPECT_EQ(t.trimmedRow(2), text) << int(value);
  }
  const std::vector<std::pair<std::uint16_t, std::string>> words = {
      {0, "0000"}, {0x3FFF, "3FFF"}, {0xABCD, "ABCD"}, {0x00F0, "00F0"}};
  for (const auto& [value, text] : words) {
    TestMachine t;
    PrintHexWord(t.m(), value);
    EXPECT_EQ(t.trimmedRow(0), text);
  }
}

TEST(Conversions, HexAndRangeTests) {
  EXPECT_EQ(ByteToHex(0xA5), (std::array<char, 2>{'A', '5'}));
  EXPECT_EQ(HexToByte('3', 'F'), 0x3F);
  EXPECT_EQ(HexToByte('F', 'F'), 0xFF);
  // Only 0-9 and A-F are exact: a lower-case digit spills into the high nibble.
  EXPECT_EQ(HexToByte('0', 'a'), 0x2A);
  // In the high place the surplus is lost: 2Ah times 16 is 2A0h, and the byte keeps A0h.
  EXPECT_EQ(HexToByte('a', '0'), 0xA0);
  EXPECT_EQ(HexDigitUpper('b'), 'B');
  EXPECT_EQ(HexDigitUpper('7'), '7');
  // ':' , 'G' and 'g' come directly after '9', 'F' and 'f', and C1h is 'A' with the top bit set.
  // The int braces give the list one element type, which the loop needs.
  for (int refused : {int{'g'}, int{':'}, int{'G'}, int{' '}, 0x00, 0xC1})
    EXPECT_FALSE(HexDigitUpper(static_cast<std::uint8_t>(refused)));
  for (int ch = 0x80; ch <= 0xFF; ++ch)
    EXPECT_FALSE(InRange(static_cast<std::uint8_t>(ch), 'A', 'Z'));
  // The index counts from zero, so E is 4 in A to Q; R, one past the end, gives an empty result
  // instead of a number.
  EXPECT_EQ(RangeIndex('E', 'A', 'Q'), 4);
  EXPECT_FALSE(RangeIndex('R', 'A', 'Q'));
  EXPECT_TRUE(IsAlphanumeric('z'));
  EXPECT_FALSE(IsAlphanumeric('.'));
}

TEST(PutListItem, IndexPastTheListShowsAQuestionMark) {
  TestMachine t;
  constexpr std::array<std::string_view, 2> list = {"MMI", "NS standard"};
  PutListItem(t.m(), list, 1);
  PutListItem(t.m(), list, 255);
  EXPECT_EQ(t.trimmedRow(0), "NS standard?");
}

struct YesNoCase {
  std::string keys;
  bool yes;
  std::string echo;  // what stands after the question
};

// Y waits for Enter, so Backspace can still take it back, while N or Esc on an empty field answers
// at once. In "YN\x08\r" the N is ignored, Backspace removes the Y, and Enter on the empty field
// means no.
TEST(AskYesNo, AnswersAsTyped) {
  const std::vector<YesNoCase> cases = {
      {"y\r", true, "y"},      {"Y\r", true, "Y"},      {"\r", false, ""},
      {"N", false, ""},        {"\x1b", false, ""},     {"Y\x08N", false, ""},
      {"YN\r", true, "Y"},     {"YN\x08\r", false, ""}, {std::string("\0\x48", 2), false, ""},
      {"Y\x08Y\r", true, "Y"},
  };
  for (const auto& c : cases) {
    TestMachine t;
    PutText(t.m(), "message", 24, 0, kAttrNormal);
    ShowMessage(t.m(), "Exit (Y/N) ?");
    t.type(c.keys);
    bool answer = false;
    // A run whose keys give out before the answer returns a status, so this also checks that each
    // key sequence is enough to finish the prompt.
    ASSERT_FALSE(t.run([&](Machine& m) { answer = AskYesNo(m); })) << c.keys;
    EXPECT_EQ(answer, c.yes) << c.keys;
    if (c.yes) {
      EXPECT_EQ(t.trimmedRow(23).substr(20), "Exit (Y/N) ?" + c.echo) << c.keys;
      EXPECT_EQ(t.trimmedRow(24), "message") << c.keys;
    } else {
      // A no clears both message rows, including the text put on row 24 beforehand; a yes leaves
      // them standing.
      EXPECT_EQ(t.trimmedRow(23), "") << c.keys;
      EXPECT_EQ(t.trimmedRow(24), "") << c.keys;
    }
  }
}

TEST(Keys, FlushAndReadKeyDropsTypeAheadIncludingAHalfReadExtendedKey) {
  TestMachine t;
  t.terminal.typeAhead(std::string("\0\x48", 2));
  // Taking the 00h leaves 48h waiting. Without the flush, the next read would return that byte
  // instead of 'q'.
  EXPECT_EQ(ReadKey(t.m()), 0x00);
  t.type("q");
  EXPECT_EQ(FlushAndReadKey(t.m()), 'q');
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// What a flush of the type-ahead leaves: keys younger than the grace stay, older ones go, and
// so does the second byte of an extended key whose first byte was taken.
TEST(FlushKeys, DiscardsOnlyWhatWaitedWhileTheProgramWasBusy) {
  using std::chrono::milliseconds;
  struct Case {
    std::string before;  // typed, then `age` passes
    milliseconds age;
    std::string after;  // typed just before the flush
    std::size_t taken;  // key bytes taken before the flush
    std::string left;   // what the flush leaves
  };
  const std::string up{keys::Up};
  // Keys aged 50 ms stay and keys aged 100 ms go. Taking one byte of an ordinary key text costs
  // nothing more ("abc" leaves "bc"), but taking the first byte of Up makes the flush drop its
  // second byte even at age 0.
  const Case cases[] = {
      {"abc", milliseconds(0), "", 0, "abc"},     {"abc", milliseconds(0), "", 1, "bc"},
      {"abc", milliseconds(50), "", 0, "abc"},    {"abc", milliseconds(100), "", 0, ""},
      {"abc", milliseconds(1000), "xy", 0, "xy"}, {up + "x", milliseconds(0), "", 1, "x"},
      {up + up, milliseconds(0), "", 1, up},      {up, milliseconds(1000), "", 1, ""},
  };
  for (const Case& c : cases) {
    TestMachine t;
    t.terminal.typeAhead(c.before);
    // Sleeping between the two batches ages only the first, so one flush can meet both old and
    // fresh keys.
    t.clock.sleepFor(c.age);
    t.terminal.typeAhead(c.after);
    // The assertion tests that a key was there, not its value, so the 00h that starts an extended
    // key passes too.
    for (std::size_t i = 0; i < c.taken; ++i) ASSERT_TRUE(PollKey(t.m()));
    FlushKeys(t.m());
    std::string left;
    while (auto k = PollKey(t.m())) left.push_back(static_cast<char>(*k));
    EXPECT_EQ(left, c.left) << c.before << " " << c.age.count() << " ms, " << c.taken;
  }
}

}  // namespace
}  // namespace kv
