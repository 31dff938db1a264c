// The fuse map editor: the screen as drawn, every key of the key table (the ordinary characters
// that act as extended keys included), the page scrolling, and the marks in the map.
#include "pal/fuse_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// An extended key reaches the editor as two characters, a NUL and then the scan code. The NUL is
// built with a count because a plain "\0" literal would convert to an empty string.
std::string Ext(std::uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}
std::string Times(const std::string& keys, int n) {
  std::string all;
  for (int k = 0; k < n; ++k) all += keys;
  return all;
}

// The same bytes without the leading NUL are ordinary characters, for example 4Dh is "M". Moves
// types both forms and expects the same motion from them.
const std::string kRight = Ext(0x4D), kLeft = Ext(0x4B), kUp = Ext(0x48), kDown = Ext(0x50);
const std::string kHome = Ext(0x47), kEnd = Ext(0x4F), kPgUp = Ext(0x49), kPgDn = Ext(0x51);
const std::string kCtrlHome = Ext(0x77), kCtrlEnd = Ext(0x75), kCtrlLeft = Ext(0x73);
const std::string kCtrlRight = Ext(0x74), kCtrlPgUp = Ext(0x84), kCtrlPgDn = Ext(0x76);

// 16L8 has 32 inputs, 64 product lines and no phantoms. 10H8 has the same shape with phantom lines
// and inputs. 20L10 gives the larger shape of 40 inputs and 80 lines.
constexpr std::uint8_t k16L8 = 7, k10H8 = 1, k20L10 = 30;

// A machine in PAL mode with the given type, the editor run on `keys` until they run out.
struct Session {
  // The order matters: the geometry is derived from PalType, and `prepare` runs after that but
  // before the editor draws, so fuses it sets are already on the first page.
  explicit Session(std::uint8_t type, const std::string& keys,
                   const std::function<void(Machine&)>& prepare = nullptr) {
    t.m().settings.PalType = type;
    SetTypeGeometry(t.m());
    if (prepare) prepare(t.m());
    t.type(keys);
    // The run gives a value when the keys ran out with the editor still waiting, and nothing when
    // the editor returned by itself, as it does on Esc.
    ended = t.run(FuseEditor).has_value();
  }
  // The cursor as the label shows it, and the top line of the page.
  int P() const { return std::stoi(t.row(4).substr(70, 2)); }
  int I() const { return std::stoi(t.row(4).substr(73, 2)); }
  // Read from the line number that opens the first map row, so it tells what was drawn and not
  // what the editor holds internally.
  int T() const { return std::stoi(t.row(7).substr(14, 2)); }

  TestMachine t;
  bool ended = false;
};

// The page shows the map from line T on, and only the cursor's fuse is bright, with the
// hardware cursor on it.
void ExpectConsistentPage(const Session& s, const std::string& what) {
  const Machine& m = s.t.m();
  // The top line comes from the screen itself, so the rows below are checked for running on from
  // it without a gap and for agreeing with the map in memory.
  const int top = s.T();
  // The width is three characters for the line number and its blank, then five for each group of
  // four inputs: 43 for 32 inputs, 53 for 40.
  for (int r = 0; r < 16; ++r)
    EXPECT_EQ(s.t.row(7 + r).substr(14, m.geometry.inputLines / 4 * 5 + 3),
              FuseLineText(m.geometry, m.patternMemory, top + r))
        << what << ", row " << 7 + r << "\n"
        << s.t.picture(4, 24);
  const CursorPos cursor{7 + s.P() - top, FuseColumn(s.I())};
  EXPECT_EQ(s.t.cursor(), cursor) << what;
  // Row 24 is left out because the legend there has its own attribute.
  for (int r = 4; r <= 23; ++r)
    for (int c = 0; c < 80; ++c) {
      const bool atCursor = CursorPos{r, c} == cursor;
      // Comparing the two conditions catches both faults at once: a bright cell away from the
      // cursor and a cursor cell that is not bright. The scan goes on after a failure, so each
      // wrong cell is reported.
      if ((s.t.attr(r, c) == kAttrBright) != atCursor)
        ADD_FAILURE() << what << ": attribute " << int{s.t.attr(r, c)} << " at " << r << "," << c;
    }
}

TEST(FuseEditor, EntryDrawsTheScreen) {
  // With no keys the editor draws once and stops at its first wait, so this is the untouched entry
  // screen.
  Session s(k16L8, "", [](Machine& m) {
    m.patternMemory[0] = 0x05;           // line 0, inputs 0 and 2 blown
    m.patternMemory[4 * 15 + 3] = 0x80;  // line 15, input 31
  });
  ASSERT_TRUE(s.ended) << "the editor waits for a key";
  EXPECT_EQ(s.t.row(4).substr(58), "( P,I ) - (  0, 0 )   ");
  // The tens digits start at input 10. Its column is 17 + 10 + 2 = 29, the 2 being the blanks
  // after the two full groups before it.
  EXPECT_EQ(s.t.trimmedRow(5), std::string(14, ' ') + "               11 1111 1111 2222 2222 2233");
  EXPECT_EQ(s.t.trimmedRow(6), std::string(14, ' ') + "   0123 4567 8901 2345 6789 0123 4567 8901");
  EXPECT_EQ(s.t.row(7).substr(14, 43), " 0 -X-X XXXX XXXX XXXX XXXX XXXX XXXX XXXX ");
  EXPECT_EQ(s.t.row(16).substr(14, 3), " 9 ");
  // trimmedRow drops the blank that closes the last group, so the expected text ends at input 31.
  EXPECT_EQ(s.t.trimmedRow(22),
            std::string(14, ' ') + "15 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXX-");
  EXPECT_EQ(s.t.trimmedRow(23), "");
  EXPECT_EQ(s.t.row(24), std::string(15, ' ') + std::string(kFuseLegend) + std::string(22, ' '));
  for (int c = 0; c < 80; ++c) EXPECT_EQ(s.t.attr(24, c), kAttrHighlight) << c;
  // Column 17 is input 0: the row text begins at column 14 and three characters of line number
  // come first.
  EXPECT_EQ(s.t.attr(7, 17), kAttrBright);
  ExpectConsistentPage(s, "entry");
}

TEST(FuseEditor, TwentyFourPinHeadingsRunOnToInputLine39) {
  Session s(k20L10, kEnd);
  EXPECT_EQ(s.t.trimmedRow(5),
            std::string(14, ' ') + "               11 1111 1111 2222 2222 2233 3333 3333");
  EXPECT_EQ(s.t.trimmedRow(6),
            std::string(14, ' ') + "   0123 4567 8901 2345 6789 0123 4567 8901 2345 6789");
  EXPECT_EQ(s.I(), 39);
  // Input 39 has nine full groups before it, so its column is 17 + 39 + 9 = 65.
  EXPECT_EQ(s.t.cursor(), (CursorPos{7, 65}));
  // 20L10: product lines 4-7 are phantom.
  EXPECT_EQ(s.t.trimmedRow(11), std::string(14, ' ') + " 4 " + Times("0000 ", 10).substr(0, 49));
  ExpectConsistentPage(s, "20L10");
}

TEST(FuseEditor, TenH8ShowsItsPhantomsAndTheyCannotChange) {
  Session s(k10H8, "-" + kEnd + "-" + kUp + Times(kRight, 7) + "-" + kDown + kDown + kHome + "--X");
  // Line 0 inputs 0 and 31 blown; the "-" at line 0, input 7 (phantom) changed nothing;
  // line 2 is phantom.
  EXPECT_EQ(s.t.row(7).substr(14, 43), " 0 -XXX XX00 XX00 XX00 XX00 XX00 XX00 XXX- ");
  EXPECT_EQ(s.t.row(8).substr(14, 43), " 1 XXXX XX00 XX00 XX00 XX00 XX00 XX00 XXXX ");
  EXPECT_EQ(s.t.row(9).substr(14, 43), " 2 " + Times("0000 ", 8));
  // The whole map is compared because a phantom is drawn as "0" either way, so a bit wrongly set
  // under one would not show on the screen.
  PatternMemory expected{};
  expected[0] = 0x01;
  expected[3] = 0x80;
  EXPECT_EQ(s.t.m().patternMemory, expected);
  EXPECT_EQ(s.P(), 2);
  EXPECT_EQ(s.I(), 3) << "each mark moves right, changed or not";
  ExpectConsistentPage(s, "10H8");
}

TEST(FuseEditor, MarksGoStraightIntoTheMap) {
  Session s(k16L8, "--x-" + kEnd + "-X" + kCtrlEnd + kEnd + "-");
  PatternMemory expected{};
  expected[0] = 0x0B;           // inputs 0, 1 and 3 blown, 2 intact
  expected[3] = 0x80;           // line 0, input 31; the "X" after it left line 1, input 0 intact
  expected[4 * 15 + 3] = 0x80;  // line 15, input 31
  EXPECT_EQ(s.t.m().patternMemory, expected);
  EXPECT_EQ(s.P(), 16);
  EXPECT_EQ(s.I(), 0);
  EXPECT_EQ(s.T(), 1) << "marking the page's last fuse scrolls like Right";
  ExpectConsistentPage(s, "marks");
}

struct MoveCase {
  std::string what;
  std::uint8_t type;
  std::string keys;
  int P, I, T;
};

TEST(FuseEditor, Moves) {
  const std::string toLastLine = kCtrlPgDn + kCtrlEnd;
  // Paging moves the cursor and the top line by the same amount, cut short at the ends of the map.
  // In "PgDn after a scroll" the top goes 1, 17, 33 and then only 15 further to 48, while the
  // cursor goes 16, 32, 48, 63.
  const MoveCase cases[] = {
      {"nothing", k16L8, "", 0, 0, 0},
      {"Right", k16L8, kRight, 0, 1, 0},
      {"Space", k16L8, "  ", 0, 2, 0},
      {"Backspace", k16L8, "  \b", 0, 1, 0},
      {"Right at input 31 of line 15 scrolls", k16L8, kCtrlEnd + kEnd + kRight, 16, 0, 1},
      {"Right at the last fuse", k16L8, toLastLine + kEnd + kRight, 63, 31, 48},
      {"Left at the first fuse", k16L8, kLeft, 0, 0, 0},
      {"Left at input 0 goes back a line", k16L8, kDown + kLeft, 0, 31, 0},
      {"Left at the page's top scrolls back", k16L8, kCtrlEnd + kEnd + kRight + kCtrlHome + kLeft,
       0, 31, 0},
      {"Up on line 0", k16L8, kUp, 0, 0, 0},
      {"Up at the page's top scrolls", k16L8, kPgDn + kUp, 15, 0, 15},
      {"Down", k16L8, kDown + kDown, 2, 0, 0},
      {"Down at the page's bottom scrolls", k16L8, kCtrlEnd + kDown, 16, 0, 1},
      {"Down on the last line", k16L8, toLastLine + kDown, 63, 0, 48},
      {"Enter", k16L8, kRight + "\r", 1, 0, 0},
      {"Enter on the last line", k16L8, toLastLine + kRight + "\r", 63, 31, 48},
      {"Enter on the last line, 80 lines", k20L10, kCtrlPgDn + kCtrlEnd + "\r", 79, 39, 64},
      {"Home", k16L8, kEnd + kHome, 0, 0, 0},
      {"End", k16L8, kEnd, 0, 31, 0},
      {"End of 40", k20L10, kEnd, 0, 39, 0},
      {"PgUp on the first page", k16L8, kDown + kPgUp, 1, 0, 0},
      {"PgDn", k16L8, kDown + kPgDn, 17, 0, 16},
      {"PgDn twice", k16L8, Times(kPgDn, 2), 32, 0, 32},
      {"PgDn three times", k16L8, Times(kPgDn, 3), 48, 0, 48},
      {"PgDn four times, 64 lines", k16L8, Times(kPgDn, 4), 48, 0, 48},
      {"PgDn four times, 80 lines", k20L10, Times(kPgDn, 4), 64, 0, 64},
      {"PgDn five times, 80 lines", k20L10, Times(kPgDn, 5), 64, 0, 64},
      {"PgDn after a scroll steps what is left", k16L8, kCtrlEnd + kDown + Times(kPgDn, 3), 63, 0,
       48},
      {"PgUp steps back at most T", k16L8, kCtrlEnd + kDown + kPgUp, 15, 0, 0},
      {"PgUp from 32", k16L8, Times(kPgDn, 2) + kPgUp, 16, 0, 16},
      {"Ctrl+Home", k16L8, kPgDn + kCtrlEnd + kEnd + kCtrlHome, 16, 0, 16},
      {"Ctrl+End", k16L8, kPgDn + kEnd + kCtrlEnd, 31, 0, 16},
      {"Ctrl+Left at input 0 is Left", k16L8, kDown + kCtrlLeft, 0, 31, 0},
      {"Ctrl+Left from 8", k16L8, Times(kRight, 8) + kCtrlLeft, 0, 0, 0},
      {"Ctrl+Left from 9", k16L8, Times(kRight, 9) + kCtrlLeft, 0, 1, 0},
      {"Ctrl+Right from 0", k16L8, kCtrlRight, 0, 8, 0},
      {"Ctrl+Right from 22", k16L8, Times(kRight, 22) + kCtrlRight, 0, 30, 0},
      {"Ctrl+Right from 23", k16L8, Times(kRight, 23) + kCtrlRight, 0, 31, 0},
      {"Ctrl+Right from 31 is Right", k16L8, kEnd + kCtrlRight, 1, 0, 0},
      {"Ctrl+Right from 31 of 40", k20L10, Times(kRight, 31) + kCtrlRight, 0, 39, 0},
      {"Ctrl+PgDn keeps the place on the page", k16L8, kDown + kDown + kCtrlPgDn, 50, 0, 48},
      {"Ctrl+PgUp keeps the place on the page", k16L8, kPgDn + kDown + kCtrlPgUp + kRight, 1, 1, 0},
      {"Ctrl+PgDn, 80 lines", k20L10, kCtrlPgDn, 64, 0, 64},
      // Ordinary characters whose codes are extended keys' codes act as those keys.
      {"H is Up", k16L8, kDown + kDown + "H", 1, 0, 0},
      {"P is Down", k16L8, "P", 1, 0, 0},
      {"M is Right, K is Left", k16L8, "MMK", 0, 1, 0},
      {"O is End, G is Home", k16L8, "OGO", 0, 31, 0},
      {"Q is PgDn, I is PgUp", k16L8, "QQI", 16, 0, 16},
      {"w is Ctrl+Home, u is Ctrl+End", k16L8, "uMw", 0, 0, 0},
      {"u is Ctrl+End", k16L8, "u", 15, 0, 0},
      {"t is Ctrl+Right, s is Ctrl+Left", k16L8, "tts", 0, 8, 0},
      {"v is Ctrl+PgDn, 84h is Ctrl+PgUp", k16L8, "Pv\x84", 1, 0, 0},
      // Extended keys only match extended entries: Alt+X (2Dh) is no "-", 0Dh no Enter.
      {"extended 2Dh and 0Dh", k16L8, Ext(0x2D) + Ext(0x0D) + Ext(0x58), 0, 0, 0},
      {"keys not in the table", k16L8, "aZ9\t" + Ext(0x3B), 0, 0, 0},
  };
  for (const MoveCase& c : cases) {
    // A new machine for each case, so no cursor position or scroll carries over from the one
    // before.
    Session s(c.type, c.keys);
    // A failed ASSERT leaves the test function, so the cases after it are not run.
    ASSERT_TRUE(s.ended) << c.what;
    EXPECT_EQ(s.P(), c.P) << c.what;
    EXPECT_EQ(s.I(), c.I) << c.what;
    EXPECT_EQ(s.T(), c.T) << c.what;
    EXPECT_EQ(s.t.m().patternMemory, PatternMemory{}) << c.what << ": moves change no fuse";
    ExpectConsistentPage(s, c.what);
  }
}

TEST(FuseEditor, EscBlanksTheScreenAndKeepsTheMarks) {
  TestMachine t;
  t.m().settings.PalType = k16L8;
  SetTypeGeometry(t.m());
  // Row 0 lies outside the rows checked as the editor's page, so finding it blank at the end shows
  // that the whole screen is cleared.
  PutText(t.m(), "status", 0, 0, kAttrNormal);
  t.type("-" + kCtrlPgDn + "-\x1b");
  ASSERT_FALSE(t.run(FuseEditor)) << "Esc returns";
  for (int r = 0; r < 25; ++r) EXPECT_EQ(t.trimmedRow(r), "") << r;
  EXPECT_EQ(t.m().patternMemory[0], 0x01);
  EXPECT_EQ(t.m().patternMemory[48 * 4], 0x02);
}

}  // namespace
}  // namespace kv
