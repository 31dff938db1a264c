// The fuse map print: the listing's bytes for both pin classes, the phantom fuses, and the
// ways a print stops (printer not ready, a failing printer, Ctrl-C).
#include "pal/fuse_print.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "platform/printer/printer_sinks.hpp"
#include "support/test_machine.hpp"
#include "testkit/headless_platform.hpp"

namespace kv {
namespace {

using test::TestMachine;

// The repeated group carries its own blank, so a product line built from it ends in a blank before
// the CR LF, and the printer must receive that blank too.
std::string Times(std::string_view text, int n) {
  std::string all;
  for (int k = 0; k < n; ++k) all += text;
  return all;
}

// Only lines with text get this margin; the blank lines of the listing are a bare CR LF.
const std::string kMargin(14, ' ');

// The listing of a map whose product lines read `line(p)`, as the printer must receive it.
std::string Listing(std::string_view typeName, int inputLines, int productLines,
                    const std::function<std::string(int)>& line) {
  // Ten lines are fixed: four here, three for the column heads and three at the end. With 64
  // product lines and the 7 gaps between their groups that makes 81, with 80 and 9 gaps 99.
  std::vector<std::string> lines = {
      "", "", kMargin + "          PAL TYPE NO. : " + std::string(typeName), ""};
  // The two head lines read downwards as input numbers, tens over units, so the 40-input types
  // need two more groups for inputs 32 to 39.
  const std::string more = inputLines == 40 ? " 3333 3333" : "";
  const std::string moreUnits = inputLines == 40 ? " 2345 6789" : "";
  lines.push_back(kMargin + "               11 1111 1111 2222 2222 2233" + more);
  lines.push_back(kMargin + "   0123 4567 8901 2345 6789 0123 4567 8901" + moreUnits);
  lines.push_back("");
  for (int p = 0; p < productLines; ++p) {
    lines.push_back(kMargin + line(p));
    // No gap follows the last group, because the two blank lines before the legend come next.
    if (p % 8 == 7 && p != productLines - 1) lines.push_back("");
  }
  lines.push_back("");
  lines.push_back("");
  lines.push_back(kMargin + "X : INTACT    - : BLOWN    0 : PHANTOM FUSE");
  std::string bytes;
  for (const std::string& l : lines) bytes += l + "\r\n";
  return bytes;
}

// Pads to two columns, which is enough for the highest product line, 79.
std::string Number(int p) {
  return p < 10 ? ' ' + std::to_string(p) : std::to_string(p);
}

// Counts CR LF pairs, so a last line without its line end would not be counted.
int CountLines(const std::string& bytes) {
  int n = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2))
    ++n;
  return n;
}

// The type must be stored first: SetTypeGeometry gets nothing but the machine to work from.
void Prepare(TestMachine& t, std::uint8_t type) {
  t.m().settings.PalType = type;
  SetTypeGeometry(t.m());
}

// The map is left as the machine starts with it. A clear bit is an intact fuse, hence X
// everywhere, in 32 / 4 = 8 groups.
TEST(PrintPattern, SixteenL8AllIntactIs81Lines) {
  TestMachine t;
  Prepare(t, 7);
  ASSERT_FALSE(t.run(PrintPattern));
  const std::string expected =
      Listing("16L8", 32, 64, [](int p) { return Number(p) + " " + Times("XXXX ", 8); });
  EXPECT_EQ(t.printer.printed(), expected);
  EXPECT_EQ(CountLines(t.printer.printed()), 81);
  // Skips the two blank lines, 2 bytes each; the 14 of the margin and 10 more blanks then put PAL
  // in column 24.
  EXPECT_EQ(t.printer.printed().substr(2 * 2 + 24, 3), "PAL") << "PAL in print column 24";
  EXPECT_EQ(t.printer.printsEnded(), 1u);
  EXPECT_EQ(t.printer.titles(), std::vector<std::string>{"kv5136 fuse map PAL16L8"});
  EXPECT_EQ(t.trimmedRow(23), "") << "a print says nothing";
}

TEST(PrintPattern, TwentyFourPinTypesPrint99LinesOf40Inputs) {
  TestMachine t;
  Prepare(t, 30);  // 20L10: product lines 4-7, 12-15, ... phantom
  FillPattern(t.m(), 0xFF);
  NormalisePattern(t.m());
  SetFuseBlown(t.m().geometry, t.m().patternMemory, 9, 3, false);
  ASSERT_FALSE(t.run(PrintPattern));
  const std::string expected = Listing("20L10", 40, 80, [](int p) {
    if (p % 8 >= 4) return Number(p) + " " + Times("0000 ", 10);
    if (p == 9) return Number(p) + " ---X " + Times("---- ", 9);
    return Number(p) + " " + Times("---- ", 10);
  });
  EXPECT_EQ(t.printer.printed(), expected);
  EXPECT_EQ(CountLines(t.printer.printed()), 99);
}

TEST(PrintPattern, TenH8ShowsItsPhantomFusesAsZero) {
  TestMachine t;
  Prepare(t, 1);
  t.m().patternMemory[0] = 0x01;  // line 0, input 0 blown
  // The 64 lines of 4 bytes end at byte 256. The bytes behind them belong to no fuse, and filling
  // them shows that they neither appear in the listing nor get changed.
  std::fill(t.m().patternMemory.begin() + 256, t.m().patternMemory.end(), std::uint8_t{0xFF});
  const PatternMemory before = t.m().patternMemory;
  ASSERT_FALSE(t.run(PrintPattern));
  // The expected lines come from FuseLineText itself, so this comparison checks the framing and
  // order; the literal lines below check the text of the fuses.
  const std::string expected = Listing(
      "10H8", 32, 64, [&](int p) { return FuseLineText(t.m().geometry, t.m().patternMemory, p); });
  EXPECT_EQ(t.printer.printed(), expected);
  const std::string& printed = t.printer.printed();
  // A real 10H8 line has 4 + 6 * 2 + 4 = 20 fuses; the other 12 positions print as 0.
  EXPECT_NE(printed.find(kMargin + " 0 -XXX XX00 XX00 XX00 XX00 XX00 XX00 XXXX \r\n"),
            std::string::npos);
  EXPECT_NE(printed.find(kMargin + " 1 XXXX XX00 XX00 XX00 XX00 XX00 XX00 XXXX \r\n"),
            std::string::npos);
  for (int p = 2; p <= 7; ++p)
    EXPECT_NE(printed.find(kMargin + Number(p) + " " + Times("0000 ", 8) + "\r\n"),
              std::string::npos)
        << p;
  EXPECT_EQ(t.m().patternMemory, before) << "the print never changes the map";
}

TEST(PrintPattern, ThroughAFileSinkByteForByte) {
  struct Case {
    std::uint8_t type;
    std::string_view name;
    int inputLines, productLines, lines;
  };
  // One type of each pin class, with its total line count.
  for (const Case& c : {Case{8, "16R8", 32, 64, 81}, Case{37, "20R4", 40, 80, 99}}) {
    test::TempDir dir;
    test::HeadlessPlatform platform;
    PosixFileSystem files(dir.path());
    FilePrinter printer(dir.path() / "LPT1.TXT");
    Machine m(Platform{platform.terminal, platform.clock, files, platform.ports, printer});
    m.settings.PalType = c.type;
    SetTypeGeometry(m);
    FillPattern(m, 0xFF);
    NormalisePattern(m);
    PrintPattern(m);
    // The printer object still exists here, so the whole listing must be in the file when
    // PrintPattern returns. Binary mode keeps the CR LF pairs as written.
    std::ifstream in(dir.path() / "LPT1.TXT", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every real fuse blown; 20R4's product lines 0-7 and 72-79 are phantom.
    const int groups = c.inputLines / 4;
    EXPECT_EQ(file, Listing(c.name, c.inputLines, c.productLines, [&](int p) {
                const bool phantom = c.productLines == 80 && (p < 8 || p >= 72);
                return Number(p) + " " + Times(phantom ? "0000 " : "---- ", groups);
              }));
    EXPECT_EQ(CountLines(file), c.lines) << c.name;
  }
}

// Unlike a failure during the print, this case is reported: a message from column 20 of row 23 and
// one bell.
TEST(PrintPattern, NotReadyPrintsNothing) {
  TestMachine t;
  Prepare(t, 7);
  t.printer.setReady(false);
  ASSERT_FALSE(t.run(PrintPattern));
  EXPECT_EQ(t.printer.printed(), "");
  EXPECT_EQ(t.row(23).substr(20, 20), "Printer not ready !!");
  EXPECT_EQ(t.m().screen.bells(), 1u);
}

TEST(PrintPattern, AFailingPrinterOrCtrlCStopsWithoutAMessage) {
  TestMachine full;
  Prepare(full, 7);
  ASSERT_FALSE(full.run(PrintPattern));
  // The complete listing serves as the reference for every shortened one.
  const std::string all = full.printer.printed();
  // In the heading, in the first product line, at a group gap, and at the legend's last byte.
  for (unsigned at : {3u, 150u, 800u, static_cast<unsigned>(all.size())}) {
    TestMachine t;
    Prepare(t, 7);
    t.printer.failAt(at);
    ASSERT_FALSE(t.run(PrintPattern)) << at;
    // Bytes count from 1 and the failing one is lost: a failure at 3 leaves the first 2, the CR LF
    // of the first blank line.
    EXPECT_EQ(t.printer.printed(), all.substr(0, at - 1)) << at;
    // A print that breaks off must still be ended, exactly once.
    EXPECT_EQ(t.printer.printsEnded(), 1u) << at;
    EXPECT_EQ(t.trimmedRow(23), "") << at;
  }
  TestMachine t;
  Prepare(t, 7);
  // The key waits before the print begins, yet one byte goes out: the CR of the first blank line.
  t.terminal.typeAhead("\x03");
  ASSERT_FALSE(t.run(PrintPattern));
  EXPECT_EQ(t.printer.printed(), "\r") << "Ctrl-C waiting stops after the first character";
  EXPECT_EQ(t.trimmedRow(23), "");
}

}  // namespace
}  // namespace kv
