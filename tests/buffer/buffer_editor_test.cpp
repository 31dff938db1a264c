// The buffer editor from the keys on: its screen, every key of its table, storing in both
// input modes, the window's edges and scrolls, paging across 4 KiB blocks, and a burst of
// type-ahead, each checked against screen cells, attributes, the cursor and buffer bytes.
#include "buffer/buffer_editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

std::string Ext(std::uint8_t scanCode) {
  return std::string(1, '\0') + static_cast<char>(scanCode);
}
const std::string kUp = Ext(scan::Up), kDown = Ext(scan::Down), kLeft = Ext(scan::Left),
                  kRight = Ext(scan::Right), kHome = Ext(scan::Home), kEnd = Ext(scan::End),
                  kPgUp = Ext(scan::PgUp), kPgDn = Ext(scan::PgDn), kCtrlLeft = Ext(scan::CtrlLeft),
                  kCtrlRight = Ext(scan::CtrlRight), kCtrlHome = Ext(scan::CtrlHome),
                  kCtrlEnd = Ext(scan::CtrlEnd), kCtrlPgUp = Ext(scan::CtrlPgUp),
                  kCtrlPgDn = Ext(scan::CtrlPgDn);
constexpr char kCtrlA = '\x01';

std::string Times(int n, const std::string& keys) {
  std::string out;
  for (int i = 0; i < n; ++i) out += keys;
  return out;
}

// The buffer the tests edit: every byte differs from its neighbours.
void FillBuffer(Machine& m) {
  for (std::size_t i = 0; i < kDeviceBufferSize; ++i)
    m.deviceBuffer[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
}

// Runs the editor on the keys and leaves it waiting for the next one.
void Edit(TestMachine& t, const std::string& keys, bool fill = true) {
  if (fill) FillBuffer(t.m());
  t.type(keys);
  ASSERT_EQ(t.run(BufferEditor), kScriptEndStatus) << t.picture();
}

// The address shown on row 2 and the one on the window's top row.
std::string ShownAddress(const TestMachine& t) {
  return t.row(2).substr(68, 4);
}
std::string TopAddress(const TestMachine& t) {
  return t.row(6).substr(2, 4);
}

std::string Printable(const std::string& keys) {
  return testing::PrintToString(keys);
}

TEST(BufferEditor, OpensOnTheWindowAt0000InHexInput) {
  TestMachine t;
  PutText(t.m(), "menu text", 10, 0, kAttrNormal);
  t.m().deviceBuffer.fill(0xFF);
  t.m().deviceBuffer[0x11] = 0x41;
  t.m().deviceBuffer[0x12] = 0x7F;
  t.m().deviceBuffer[0x13] = 0x20;
  t.m().deviceBuffer[0x14] = 0x7E;
  t.m().deviceBuffer[0x15] = 0x80;
  Edit(t, "", false);
  EXPECT_EQ(t.row(0), " INPUT MODE OF EDIT: HEX INPUT" + std::string(24, ' ') +
                          "CTRL-A: SWAP INPUT MODE" + std::string(3, ' '));
  EXPECT_EQ(t.trimmedRow(2), std::string(54, ' ') + "EDIT ADDR - ( 0000 )");
  EXPECT_EQ(t.trimmedRow(4),
            "  Addr   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F      0123456789ABCDEF");
  EXPECT_EQ(t.row(5), std::string(80, ' '));
  EXPECT_EQ(t.row(6),
            "  0000   FF FF FF FF FF FF FF FF-FF FF FF FF FF FF FF FF     "
            "................   ");
  EXPECT_EQ(t.row(7),
            "  0010   FF 41 7F 20 7E 80 FF FF-FF FF FF FF FF FF FF FF     "
            ".A. ~...........   ");
  EXPECT_EQ(t.trimmedRow(21).substr(0, 11), "  00F0   FF");
  for (int r : {1, 3, 22, 23, 24}) EXPECT_EQ(t.trimmedRow(r), "") << "row " << r;
  EXPECT_EQ(t.cursor(), (CursorPos{6, 9}));

  // Reverse video: the hint, the two columns of row 4 and of each line, the bar on row 5, and
  // the mark on the character of the byte under the cursor.
  auto reversed = [&](int r, int c) { return t.attr(r, c) == kAttrHighlight; };
  for (int c = 0; c < 80; ++c) {
    EXPECT_EQ(reversed(0, c), c >= 54 && c < 77) << "row 0 column " << c;
    EXPECT_EQ(reversed(4, c), c == 7 || c == 58) << "row 4 column " << c;
    EXPECT_TRUE(reversed(5, c)) << "row 5 column " << c;
    EXPECT_EQ(reversed(6, c), c == 7 || c == 58 || c == 61) << "row 6 column " << c;
    EXPECT_EQ(reversed(21, c), c == 7 || c == 58) << "row 21 column " << c;
  }
}

// Where the keys leave the cursor: the address on row 2, the window's top address and the
// cursor's cell. The buffer stays as it was.
TEST(BufferEditor, MovesAsItsKeyTableSays) {
  struct Case {
    std::string keys;
    std::string address;
    std::string top;
    CursorPos cursor;
  };
  const Case kCases[] = {
      {"", "0000", "0000", {6, 9}},
      // Nothing before 0000.
      {kLeft, "0000", "0000", {6, 9}},
      {kUp, "0000", "0000", {6, 9}},
      {"\b", "0000", "0000", {6, 9}},
      {kRight, "0001", "0000", {6, 12}},
      {kRight + kLeft, "0000", "0000", {6, 9}},
      {" ", "0000", "0000", {6, 10}},  // the low digit
      {"  ", "0001", "0000", {6, 12}},
      {kRight + "\b", "0000", "0000", {6, 10}},  // back onto the low digit of the byte before
      {" \b", "0000", "0000", {6, 9}},
      {" " + kRight, "0001", "0000", {6, 12}},  // a move starts on the high digit
      {Times(16, kRight), "0010", "0000", {7, 9}},
      {kDown + kLeft, "000F", "0000", {6, 54}},
      {kDown + "\b", "000F", "0000", {6, 55}},
      {kCtrlRight, "0008", "0000", {6, 33}},
      {kCtrlRight + kCtrlRight, "000F", "0000", {6, 54}},
      {kEnd + kCtrlLeft, "0007", "0000", {6, 30}},
      {kCtrlLeft, "0000", "0000", {6, 9}},
      {kRight + kCtrlLeft, "0000", "0000", {6, 9}},
      {kEnd, "000F", "0000", {6, 54}},
      {kEnd + kHome, "0000", "0000", {6, 9}},
      {kCtrlEnd, "00F0", "0000", {21, 9}},
      {kDown + kDown + kRight + kCtrlHome, "0000", "0000", {6, 9}},
      {"\r", "0010", "0000", {7, 9}},
      {kRight + " \r", "0010", "0000", {7, 9}},
      // A move past the window's edge scrolls it by one line.
      {Times(15, kDown), "00F0", "0000", {21, 9}},
      {Times(16, kDown), "0100", "0010", {21, 9}},
      {kCtrlEnd + kEnd + kRight, "0100", "0010", {21, 9}},
      {Times(16, kDown) + kCtrlHome + kUp, "0000", "0000", {6, 9}},
      {Times(16, kDown) + kCtrlHome + kLeft, "000F", "0000", {6, 54}},
      // Paging keeps the cursor's row, column and digit.
      {kPgDn, "0100", "0100", {6, 9}},
      {kDown + kDown + kRight + " " + kPgDn, "0121", "0100", {8, 13}},
      {kPgUp, "0000", "0000", {6, 9}},
      {kPgDn + kPgDn + kPgUp, "0100", "0100", {6, 9}},
      {kCtrlPgDn, "1000", "1000", {6, 9}},
      {kCtrlPgDn + Times(3, kPgDn) + kCtrlPgDn, "2000", "2000", {6, 9}},
      {kCtrlPgDn + Times(3, kPgDn) + kCtrlPgUp, "0000", "0000", {6, 9}},
      {Times(2, kCtrlPgDn) + kCtrlPgUp, "1000", "1000", {6, 9}},
      {Times(16, kCtrlPgDn), "FF00", "FF00", {6, 9}},
      {Times(16, kCtrlPgDn) + kCtrlPgDn, "FF00", "FF00", {6, 9}},
      {Times(16, kCtrlPgDn) + kPgDn, "FF00", "FF00", {6, 9}},
      // PgDn from the window at FE80 gives FF00-FFFF.
      {Times(15, kCtrlPgDn) + Times(14, kPgDn) + kCtrlEnd + Times(8, kDown),
       "FF70",
       "FE80",
       {21, 9}},
      {Times(15, kCtrlPgDn) + Times(14, kPgDn) + kCtrlEnd + Times(8, kDown) + kPgDn,
       "FFF0",
       "FF00",
       {21, 9}},
      // Nothing after FFFF.
      {Times(16, kCtrlPgDn) + kCtrlEnd + kEnd, "FFFF", "FF00", {21, 54}},
      {Times(16, kCtrlPgDn) + kCtrlEnd + kEnd + kRight, "FFFF", "FF00", {21, 54}},
      {Times(16, kCtrlPgDn) + kCtrlEnd + kEnd + kDown, "FFFF", "FF00", {21, 54}},
      {Times(16, kCtrlPgDn) + kCtrlEnd + kEnd + "  ", "FFFF", "FF00", {21, 54}},
      {Times(16, kCtrlPgDn) + kCtrlEnd + "\r", "FFF0", "FF00", {21, 9}},
      // Keys outside the table do nothing; an extended key is looked up by its scan code.
      {Ext(scan::F1) + "g.z" + kCtrlA + kCtrlA, "0000", "0000", {6, 9}},
      {Ext(0x20), "0000", "0000", {6, 10}},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    Edit(t, c.keys);
    TestMachine fresh;
    FillBuffer(fresh.m());
    EXPECT_TRUE(t.m().deviceBuffer == fresh.m().deviceBuffer) << Printable(c.keys);
    EXPECT_EQ(ShownAddress(t), c.address) << Printable(c.keys);
    EXPECT_EQ(TopAddress(t), c.top) << Printable(c.keys);
    EXPECT_EQ(t.cursor(), c.cursor) << Printable(c.keys);
  }
}

// The byte that the fill puts at an address, as the editor shows it.
std::uint8_t Filled(unsigned address) {
  return static_cast<std::uint8_t>(address * 7 + (address >> 8));
}
std::string Hex(std::uint8_t byte) {
  const auto digits = ByteToHex(byte);
  return {digits[0], digits[1]};
}

TEST(BufferEditor, ScrollingMovesTheLinesAndDrawsTheNewOne) {
  struct Case {
    std::string keys;
    unsigned top;  // the address of the window's first line afterwards
  };
  const Case kCases[] = {
      {Times(16, kDown), 0x0010},                      // up by one at the bottom
      {Times(17, kDown), 0x0020},                      // twice
      {Times(17, kDown) + kCtrlHome + kUp, 0x0010},    // and down by one at the top
      {Times(17, kDown) + kCtrlHome + kLeft, 0x0010},  // Left from column 0 of the top line
      {kCtrlEnd + kEnd + kRight, 0x0010},              // Right from the last byte
      {kCtrlEnd + "\r", 0x0010},                       // Enter on the bottom line
  };
  for (const Case& c : kCases) {
    TestMachine t;
    Edit(t, c.keys);
    for (int r = 6; r <= 21; ++r) {
      const unsigned address = c.top + static_cast<unsigned>(r - 6) * 16;
      const std::string row = t.row(r);
      char label[5];
      std::snprintf(label, sizeof label, "%04X", address);
      EXPECT_EQ(row.substr(2, 4), label) << Printable(c.keys) << " row " << r;
      EXPECT_EQ(row.substr(9, 2), Hex(Filled(address))) << Printable(c.keys) << " row " << r;
      EXPECT_EQ(row.substr(54, 2), Hex(Filled(address + 15))) << Printable(c.keys) << " row " << r;
      EXPECT_EQ(t.attr(r, 7), kAttrHighlight) << Printable(c.keys) << " row " << r;
      EXPECT_EQ(t.attr(r, 58), kAttrHighlight) << Printable(c.keys) << " row " << r;
    }
    // Only the byte under the cursor is marked.
    int marks = 0;
    for (int r = 6; r <= 21; ++r)
      for (int col = 9; col <= 76; ++col) marks += t.attr(r, col) == kAttrHighlight && col != 58;
    EXPECT_EQ(marks, 1) << Printable(c.keys) << "\n" << t.picture(6, 21);
  }
}

// A one-line move past the window's edge scrolls rows 6-21 as a band (which the terminal
// renderer lets the terminal do); paging and moves inside the window scroll nothing.
TEST(BufferEditor, OnlyOneLineMovesPastTheEdgeScrollTheBand) {
  struct Case {
    std::string keys;  // typed after the window has opened
    std::vector<RowScroll> scrolls;
  };
  const RowScroll up{6, 21, true};
  const RowScroll down{6, 21, false};
  const Case kCases[] = {
      {kRight + kDown + kEnd + kCtrlEnd + kCtrlHome, {}},
      {Times(16, kDown), {up}},
      {Times(17, kDown) + kCtrlHome + kUp, {up, up, down}},
      {kPgDn + kPgUp + kCtrlPgDn + kCtrlPgUp, {}},
      {kCtrlEnd + kEnd + "AB", {up}},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    FillBuffer(t.m());
    const std::uint64_t before = t.m().screen.scrollCount();
    t.type(c.keys);
    ASSERT_EQ(t.run(BufferEditor), kScriptEndStatus);
    EXPECT_EQ(t.m().screen.scrollsSince(before), c.scrolls) << Printable(c.keys);
  }
}

// What typing stores, where the cursor goes and what the window then shows.
TEST(BufferEditor, HexDigitsReplaceOneHalfOfTheByte) {
  struct Case {
    std::string keys;
    unsigned address;
    std::uint8_t stored;
    std::string shown;  // the byte's digits afterwards
    std::string cursorAt;
    CursorPos cursor;
  };
  const unsigned kLast = 0xFFFF;
  const std::string toLast = Times(16, kCtrlPgDn) + kCtrlEnd + kEnd;
  const Case kCases[] = {
      {"41", 0x0000, 0x41, "41", "0001", {6, 12}},
      {"4", 0x0000, 0x40, "40", "0000", {6, 10}},  // the old low digit was 0
      {kRight + "9", 0x0001, 0x97, "97", "0001", {6, 13}},
      {kRight + " 9", 0x0001, 0x09, "09", "0002", {6, 15}},
      {"fE", 0x0000, 0xFE, "FE", "0001", {6, 12}},
      {"g4", 0x0000, 0x40, "40", "0000", {6, 10}},  // a key that is no digit is ignored
      // FFFF's low digit leaves the cursor on FFFF's high digit.
      {toLast + "12", kLast, 0x12, "12", "FFFF", {21, 54}},
      // A digit on the last byte of a line moves on to the next line.
      {kEnd + "AB", 0x000F, 0xAB, "AB", "0010", {7, 9}},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    Edit(t, c.keys);
    EXPECT_EQ(t.m().deviceBuffer[c.address], c.stored) << Printable(c.keys);
    EXPECT_EQ(ShownAddress(t), c.cursorAt) << Printable(c.keys);
    EXPECT_EQ(t.cursor(), c.cursor) << Printable(c.keys);
    // The byte is shown anew: its digits in the normal attribute, its character.
    const int row = c.address == kLast ? 21 : 6 + static_cast<int>(c.address / 16);
    const int col = 9 + 3 * static_cast<int>(c.address % 16);
    EXPECT_EQ(t.row(row).substr(static_cast<std::size_t>(col), 2), c.shown) << Printable(c.keys);
    const char ch = InRange(c.stored, 0x20, 0x7E) ? static_cast<char>(c.stored) : '.';
    EXPECT_EQ(t.row(row)[static_cast<std::size_t>(61 + c.address % 16)], ch) << Printable(c.keys);
  }
  // Only those bytes changed.
  TestMachine t;
  Edit(t, "41");
  TestMachine fresh;
  FillBuffer(fresh.m());
  fresh.m().deviceBuffer[0] = 0x41;
  EXPECT_TRUE(t.m().deviceBuffer == fresh.m().deviceBuffer);
  EXPECT_EQ(t.row(6).substr(9, 2), "41");
  EXPECT_EQ(t.row(6)[61], 'A');
  EXPECT_EQ(t.attr(6, 61), kAttrNormal);  // the mark has moved on to 0001
  EXPECT_EQ(t.attr(6, 62), kAttrHighlight);
}

TEST(BufferEditor, AsciiInputStoresCharactersAndMovesRight) {
  struct Case {
    std::string keys;     // after Ctrl-A
    std::uint8_t stored;  // at 0000
    std::string cursorAt;
    CursorPos cursor;
  };
  const std::uint8_t kOld = Filled(0);
  const Case kCases[] = {
      {"A", 'A', "0001", {6, 62}},
      {" ", ' ', "0001", {6, 62}},
      {"~", '~', "0001", {6, 62}},
      {"\x02", kOld, "0001", {6, 62}},  // Ctrl-B: no change, but one byte on
      {"\x7f", kOld, "0001", {6, 62}},
      {"\xe9", kOld, "0001", {6, 62}},
      {"0", '0', "0001", {6, 62}},  // a digit is a character here
      {kRight + "\b", kOld, "0000", {6, 61}},
      {"\b", kOld, "0000", {6, 61}},
      {"\r", kOld, "0010", {7, 61}},
      {"AB" + kLeft + kLeft + "C", 'C', "0001", {6, 62}},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    Edit(t, std::string(1, kCtrlA) + c.keys);
    EXPECT_EQ(t.m().deviceBuffer[0], c.stored) << Printable(c.keys);
    EXPECT_EQ(ShownAddress(t), c.cursorAt) << Printable(c.keys);
    EXPECT_EQ(t.cursor(), c.cursor) << Printable(c.keys);
    EXPECT_EQ(t.row(6).substr(9, 2), Hex(c.stored)) << Printable(c.keys);
  }
}

TEST(BufferEditor, AsciiAtTheEndOfTheBottomLineScrollsTheWindow) {
  TestMachine t;
  Edit(t, std::string(1, kCtrlA) + kCtrlEnd + kEnd + "A");
  EXPECT_EQ(t.m().deviceBuffer[0x00FF], 0x41);
  EXPECT_EQ(TopAddress(t), "0010");
  EXPECT_EQ(t.row(20).substr(2, 4), "00F0");
  EXPECT_EQ(t.row(20).substr(54, 2), "41");
  EXPECT_EQ(t.row(20)[76], 'A');
  EXPECT_EQ(t.row(21).substr(2, 4), "0100");
  EXPECT_EQ(ShownAddress(t), "0100");
  EXPECT_EQ(t.cursor(), (CursorPos{21, 61}));
  EXPECT_EQ(t.attr(21, 9), kAttrHighlight);  // the digits of 0100 are marked
  EXPECT_EQ(t.attr(21, 10), kAttrHighlight);
  EXPECT_EQ(t.attr(21, 61), kAttrNormal);
  EXPECT_EQ(t.attr(20, 54), kAttrNormal);
  EXPECT_EQ(t.attr(20, 76), kAttrNormal);
}

TEST(BufferEditor, CtrlASwapsTheModeAndBackOnTheHighDigit) {
  struct Case {
    std::string keys;
    std::string mode;
    CursorPos cursor;
    std::vector<int> marked;  // columns of row 6 in reverse, besides 7 and 58
  };
  const Case kCases[] = {
      {"", "HEX INPUT  ", {6, 9}, {61}},
      {std::string(1, kCtrlA), "ASCII INPUT", {6, 61}, {9, 10}},
      {std::string(" ") + kCtrlA, "ASCII INPUT", {6, 61}, {9, 10}},
      {std::string(" ") + kCtrlA + kCtrlA, "HEX INPUT  ", {6, 9}, {61}},
      {kRight + " " + kCtrlA + kCtrlA, "HEX INPUT  ", {6, 12}, {62}},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    Edit(t, c.keys);
    EXPECT_EQ(t.row(0).substr(21, 11), c.mode) << Printable(c.keys);
    EXPECT_EQ(t.cursor(), c.cursor) << Printable(c.keys);
    for (int col = 0; col < 80; ++col) {
      const bool expected = col == 7 || col == 58 ||
                            std::find(c.marked.begin(), c.marked.end(), col) != c.marked.end();
      EXPECT_EQ(t.attr(6, col) == kAttrHighlight, expected)
          << Printable(c.keys) << " column " << col;
    }
  }
}

TEST(BufferEditor, ABurstOfTypeAheadAllLands) {
  TestMachine t;
  FillBuffer(t.m());
  const std::string digits = "0123456789abcdefFEDCBA9876543210";
  t.terminal.typeAhead(digits);  // typed before the editor has drawn anything
  ASSERT_EQ(t.run(BufferEditor), kScriptEndStatus);
  const std::uint8_t expected[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                     0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(t.m().deviceBuffer[i], expected[i]) << i;
  EXPECT_EQ(t.row(6).substr(9, 47), "01 23 45 67 89 AB CD EF-FE DC BA 98 76 54 32 10");
  EXPECT_EQ(ShownAddress(t), "0010");
  EXPECT_EQ(t.cursor(), (CursorPos{7, 9}));
}

TEST(BufferEditor, EscBlanksTheScreenAndKeepsTheChanges) {
  TestMachine t;
  FillBuffer(t.m());
  t.type("41\x1b");
  ASSERT_FALSE(t.run(BufferEditor));
  EXPECT_EQ(t.m().deviceBuffer[0], 0x41);
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(t.trimmedRow(r), "") << "row " << r;
  // The next start is afresh: at 0000 in HEX INPUT.
  t.type(std::string(1, kCtrlA) + kPgDn + "\x1b");
  ASSERT_FALSE(t.run(BufferEditor));
  t.type("");
  EXPECT_EQ(t.run(BufferEditor), kScriptEndStatus);
  EXPECT_EQ(TopAddress(t), "0000");
  EXPECT_EQ(t.row(0).substr(21, 11), "HEX INPUT  ");
}

TEST(BufferEditor, CommandEOfEpromModeOpensItAndEscReturnsToTheMenu) {
  TestMachine t;
  t.type(" e\r41\x1b");
  EXPECT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.m().deviceBuffer[0], 0x41);
  EXPECT_NE(t.picture().find("E:  EDIT BUFFER MEMORY"), std::string::npos) << t.picture();
}

}  // namespace
}  // namespace kv
