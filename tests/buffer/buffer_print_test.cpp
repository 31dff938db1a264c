// The buffer print, byte for byte through a file printer: the page header, lines that start
// inside a row or end before its end, the "-" column, the characters, the empty line after each
// 256-byte block, 48 lines and the form feed, the end of the buffer; the prompts and their
// conflict; and the stops (not ready, Esc, Ctrl-C, a failing printer).
#include "buffer/buffer_print.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "platform/printer/printer_sinks.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

const std::string kHeader =
    "\r\n\r\n"
    "  Addr   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F      0123456789ABCDEF"
    "\r\n\r\n";

// The bytes that the cases below print: 0000-000F "0123 A\x7f\xff ..." and a counting
// pattern elsewhere.
void FillBuffer(DeviceBuffer& buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 3);
  const std::uint8_t first[16] = {'0',  '1',  '2', '3', ' ', 'A',  0x7F, 0xFF,
                                  0x20, 0x00, 'a', 'z', '~', 0x80, 0x1F, '!'};
  std::copy(std::begin(first), std::end(first), buffer.begin());
}

// A test machine whose printer is a file in its directory.
class FilePrint {
 public:
  FilePrint()
      : printer_(t.dir.path() / "LPT1.PRN"),
        machine_(
            std::make_unique<Machine>(Platform{t.terminal, t.clock, t.files, t.ports, printer_})) {
    FillBuffer(machine_->deviceBuffer);
  }
  Machine& m() { return *machine_; }

  // Runs the command with the keys typed; the status when the program ended.
  std::optional<int> print(std::string_view keys) {
    t.type(keys);
    try {
      PrintBufferCommand(*machine_);
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return std::nullopt;
  }
  std::string printed() const {
    std::ifstream in(t.dir.path() / "LPT1.PRN", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string row(int r) const { return machine_->screen.rowText(r); }

  TestMachine t;

 private:
  FilePrinter printer_;
  std::unique_ptr<Machine> machine_;
};

// A printed line from texts at their columns, blanks between, CR LF behind.
std::string Line(std::initializer_list<std::pair<int, std::string_view>> parts) {
  std::string line;
  for (const auto& [column, text] : parts) {
    line.resize(static_cast<std::size_t>(column), ' ');
    line += text;
  }
  return line + "\r\n";
}

TEST(PrintBufferCommand, PrintsTheRangeByteForByte) {
  struct Case {
    std::string_view keys;
    std::string expected;
  };
  const Case kCases[] = {
      {"0\rf\r", kHeader + Line({{2, "0000"},
                                 {9, "30 31 32 33 20 41 7F FF-20 00 61 7A 7E 80 1F 21"},
                                 {61, "0123 A.. .az~..!"}})},
      // A line that starts inside its row shows its own address; the characters stand in
      // columns 66-69.
      {"5\r8\r", kHeader + Line({{2, "0005"}, {24, "41 7F FF-20"}, {66, "A.. "}})},
      // One byte, and the "-" behind position 7 only when that byte is printed.
      {"7\r7\r", kHeader + Line({{2, "0007"}, {30, "FF-"}, {68, "."}})},
      {"6\r6\r", kHeader + Line({{2, "0006"}, {27, "7F"}, {67, "."}})},
      {"e\r14\r", kHeader + Line({{2, "000E"}, {51, "1F 21"}, {75, ".!"}}) +
                      Line({{2, "0010"}, {9, "30 33 36 39 3C"}, {61, "0369<"}})},
      // The empty line after a 256-byte block is no dump line of its own.
      {"fff\r1001\r", kHeader + Line({{2, "0FFF"}, {54, "FD"}, {76, "."}}) + "\r\n" +
                          Line({{2, "1000"}, {9, "00 03"}, {61, ".."}})},
      // The end of the buffer ends the print; nothing wraps to 0000.
      {"fff0\rffff\r", kHeader + Line({{2, "FFF0"},
                                       {9, "D0 D3 D6 D9 DC DF E2 E5-E8 EB EE F1 F4 F7 FA FD"},
                                       {61, "................"}})},
  };
  for (const Case& c : kCases) {
    FilePrint p;
    ASSERT_FALSE(p.print(c.keys)) << testing::PrintToString(std::string(c.keys));
    EXPECT_EQ(p.printed(), c.expected) << testing::PrintToString(std::string(c.keys));
  }
}

TEST(PrintBufferCommand, PagesHold48LinesThenAFormFeed) {
  FilePrint p;
  ASSERT_FALSE(p.print("0\rfff\r"));
  // 256 lines: five full pages and 16 lines on the sixth, each page three blocks.
  std::string expected;
  for (unsigned line = 0; line < 256; ++line) {
    if (line % 48 == 0) expected += kHeader;
    expected += FormatDumpLine(p.m().deviceBuffer, static_cast<std::uint16_t>(line * 16), 16);
    if (line % 16 == 15 && line != 255) expected += "\r\n";  // none behind the last line
    if (line % 48 == 47) expected += "\f";
  }
  EXPECT_TRUE(p.printed() == expected)
      << "printed " << p.printed().size() << " bytes, expected " << expected.size();
  // The first page: the header, 0000 to 02FF with three block gaps, the form feed.
  const std::string& out = p.printed();
  const std::size_t firstFeed = out.find('\f');
  ASSERT_NE(firstFeed, std::string::npos);
  const std::string last = Line({{2, "02F0"},
                                 {9, "D0 D3 D6 D9 DC DF E2 E5-E8 EB EE F1 F4 F7 FA FD"},
                                 {61, "................"}}) +
                           "\r\n";
  EXPECT_EQ(out.substr(firstFeed - last.size(), last.size()), last);
  EXPECT_EQ(out.substr(firstFeed + 1, kHeader.size()), kHeader);
}

TEST(PrintBufferCommand, AskedAtRowsZeroAndOne) {
  FilePrint p;
  PutText(p.m(), "panel row 0", 0, 0, kAttrNormal);
  PutText(p.m(), "panel row 3", 3, 0, kAttrNormal);
  p.t.type("12");
  EXPECT_EQ(p.print(""), kScriptEndStatus);
  EXPECT_EQ(p.row(0), std::string(15, ' ') + "START ADDRESS OF PRINT :12" + std::string(39, ' '));
  EXPECT_EQ(p.m().screen.rowText(1), std::string(80, ' '));
  EXPECT_EQ(p.m().screen.rowText(3).substr(0, 11), "panel row 3");
  EXPECT_EQ(p.m().screen.cursor(), (CursorPos{0, 41}));
}

TEST(PrintBufferCommand, AnEndBelowTheStartAsksBothAgain) {
  FilePrint p;
  p.t.type("20\r1f\r");
  EXPECT_EQ(p.print(""), kScriptEndStatus);
  EXPECT_EQ(p.row(23).substr(20, 32), "Address out of range or conflict");
  EXPECT_EQ(p.m().screen.bells(), 1u);
  EXPECT_EQ(p.m().screen.cursor(), (CursorPos{0, 39}));  // back on the start address
  EXPECT_EQ(p.printed(), "");
  // The next answers replace the old values and print.
  FilePrint q;
  ASSERT_FALSE(q.print("20\r1f\r1f\r20\r"));
  EXPECT_EQ(q.printed(), kHeader + FormatDumpLine(q.m().deviceBuffer, 0x1F, 1) +
                             FormatDumpLine(q.m().deviceBuffer, 0x20, 1));
  EXPECT_EQ(q.row(0).substr(15, 28), "START ADDRESS OF PRINT :1f  ");
  EXPECT_EQ(q.row(1).substr(15, 28), "END   ADDRESS OF PRINT :20  ");
  EXPECT_EQ(q.row(23).substr(20, 32), std::string(32, ' '));  // the first digit cleared it
}

TEST(PrintBufferCommand, EscOrAPrinterThatIsNotReadyPrintsNothing) {
  for (std::string_view keys : {"\x1b", "10\r\x1b"}) {
    FilePrint p;
    ASSERT_FALSE(p.print(keys));
    EXPECT_EQ(p.printed(), "") << testing::PrintToString(std::string(keys));
  }
  TestMachine t;
  t.printer.setReady(false);
  PutText(t.m(), "panel", 0, 0, kAttrNormal);
  ASSERT_FALSE(t.run(PrintBufferCommand));
  EXPECT_EQ(t.trimmedRow(0), "panel");  // no prompts
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "Printer not ready !!");
  EXPECT_EQ(t.printer.printed(), "");
}

TEST(PrintBufferCommand, KeysTypedDuringThePrintAreSwallowed) {
  TestMachine t;
  FillBuffer(t.m().deviceBuffer);
  t.type("0\r1ff\r");
  t.printer.afterChar(200, [&t] { t.terminal.typeAhead("abc\r"); });
  ASSERT_FALSE(t.run(PrintBufferCommand));
  EXPECT_EQ(t.printer.printed().size(), kHeader.size() + 32 * 79 + 2);  // one block gap
  EXPECT_FALSE(t.m().terminal.pollKey());
}

// Ctrl-C or a failing printer in the middle of a print stops it there, with no message and no
// form feed, and the program goes on: the next print runs in full.
TEST(PrintBufferCommand, CtrlCOrAFailureStopsOnlyThePrint) {
  for (const bool byCtrlC : {true, false}) {
    TestMachine t;
    t.type(" ");  // the banner
    t.type("p\r0\rfff\r");
    constexpr unsigned kStopAt = 1000;
    if (byCtrlC)
      t.printer.afterChar(kStopAt, [&t] { t.terminal.typeAhead("\x03"); });
    else
      t.printer.failAt(kStopAt + 1);
    t.type("p\r10\r1f\r");
    EXPECT_EQ(t.runProgram(), kScriptEndStatus) << t.picture();
    const std::string& out = t.printer.printed();
    ASSERT_EQ(out.size(), kStopAt + kHeader.size() + 79) << byCtrlC;
    EXPECT_EQ(out.find('\f'), std::string::npos);
    EXPECT_EQ(out.substr(kStopAt), kHeader + FormatDumpLine(t.m().deviceBuffer, 0x10, 16));
    EXPECT_EQ(t.printer.printsEnded(), 2u);
    EXPECT_EQ(t.printer.titles(), (std::vector<std::string>{"kv5136 device buffer 0000-0FFF",
                                                            "kv5136 device buffer 0010-001F"}));
    EXPECT_EQ(t.trimmedRow(23), "") << t.picture();
  }
}

}  // namespace
}  // namespace kv
