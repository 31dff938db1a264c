// The format tables and the record code on data spaces other than the device buffer: Intel HEX
// records that must lie wholly inside a small space, lines of another width, and the engines'
// refusal to run a format the table does not hold.
#include "buffer/formats.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "buffer/intel_hex.hpp"
#include "buffer/load_save.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"
#include "pal/pattern_formats.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;
using Bytes = std::vector<std::uint8_t>;

void OpenText(TestMachine& t, std::string_view text) {
  t.writeFile("T.HEX", text);
  SetFcbName(t.m(), "T.HEX");
  t.m().file.fcb.drive = 0;
  ASSERT_TRUE(OpenFile(t.m()));
}

std::string Message(const TestMachine& t) {
  const std::string row = t.trimmedRow(23);
  return row.size() > 20 ? row.substr(20) : row;
}

TEST(FormatTables, LettersAreUniqueAndEveryEntryMovesData) {
  for (const FormatTable table : {BufferFormats(), PatternFormats()}) {
    std::set<char> letters;
    for (const FileFormat& f : table) {
      EXPECT_TRUE(letters.insert(f.letter).second) << f.letter;
      EXPECT_TRUE(f.reader != nullptr || f.writer != nullptr) << f.letter;
      EXPECT_EQ(FindFormat(table, f.letter), &f);
    }
    EXPECT_EQ(FindFormat(table, 'X'), nullptr);
  }
  EXPECT_EQ(FindFormat(BufferFormats(), 'M')->writer, nullptr) << "Motorola HEX is load only";
}

TEST(FormatTables, WithoutAChosenFormatTheEnginesMoveNothing) {
  TestMachine t;
  t.m().deviceBuffer.fill(0x5A);
  OpenText(t, ":0100000011EE\r\n:00000001FF\r\n");
  t.m().file.FormatChoice = nullptr;
  LoadOpenedFile(t.m());
  EXPECT_FALSE(t.m().file.fcb.handle) << "the file is closed";
  EXPECT_EQ(t.m().deviceBuffer[0], 0x5A);

  SetFcbName(t.m(), "NEW.HEX");
  t.m().transfer.RemainingCount = 16;
  SaveBlock(t.m());
  EXPECT_FALSE(t.fileExists("NEW.HEX"));
  // Motorola HEX has no writer: a save in it writes nothing either.
  t.m().file.FormatChoice = FindFormat(BufferFormats(), 'M');
  SaveBlock(t.m());
  EXPECT_FALSE(t.fileExists("NEW.HEX"));
}

// Records placed by their own address in a space of 64 bytes that they may not leave.
TEST(IntelHexRecords, RecordsMustLieWhollyInsideTheSpace) {
  const struct {
    std::string what, text, message;
    std::size_t stored;  // bytes set from address 0030 on
  } cases[] = {
      {"a record that ends at the space's end, then the end record",
       ":10003000000102030405060708090A0B0C0D0E0F48\r\n:00000001FF\r\n", "", 16},
      {"one byte too many", ":11003000000102030405060708090A0B0C0D0E0F1037\r\n:00000001FF\r\n",
       "Data error or format mismatch", 0},
      {"an address record outside", ":020040020000BC\r\n:00000001FF\r\n",
       "Data error or format mismatch", 0},
      {"no end record behind a full record", ":10003000000102030405060708090A0B0C0D0E0F48\r\n",
       "Data error or format mismatch", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    Bytes memory(64, 0xEE);
    FlatSpace space(memory);
    OpenText(t, c.text);
    t.m().transfer.BaseAddress = 0x0030;  // no base applies here
    FinishLoad(t.m(), ReadIntelHexRecords(t.m(), space, RecordPlacement::WholeRecordInside));
    EXPECT_EQ(Message(t), c.message);
    EXPECT_FALSE(t.m().file.fcb.handle);
    for (std::size_t i = 0; i < memory.size(); ++i) {
      const bool set = i >= 0x30 && i < 0x30 + c.stored;
      EXPECT_EQ(memory[i], set ? i - 0x30 : 0xEE) << i;
    }
  }
}

// Lines of 32 bytes, one 77-character record each, over a space of 512 bytes whose first byte
// is 01: the shape of a 20-pin fuse map's Intel HEX file.
TEST(IntelHexLines, LinesOfAnotherWidthAreOneRecordEach) {
  TestMachine t;
  Bytes memory(512, 0x00);
  memory[0] = 0x01;
  const FlatSpace space(memory);
  SetFcbName(t.m(), "P.HEX");
  t.m().file.fcb.drive = 0;
  ASSERT_TRUE(CreateFile(t.m()));
  WriteIntelHexLines(t.m(), space, 0, 512, 32);
  EXPECT_FALSE(t.m().file.fcb.handle);
  EXPECT_EQ(t.m().file.fcb.recordSize, 77);
  EXPECT_EQ(t.files.writes(), 17u) << "16 lines and the end record";

  std::string want;
  for (unsigned line = 0; line < 16; ++line) {
    const unsigned address = line * 32;
    unsigned sum = 32 + (address >> 8) + (address & 0xFF) + (line == 0 ? 1 : 0);
    char head[16];
    std::snprintf(head, sizeof head, ":20%04X00", address);
    want += head;
    want += line == 0 ? "01" + std::string(62, '0') : std::string(64, '0');
    char tail[8];
    std::snprintf(tail, sizeof tail, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    want += tail;
  }
  want += ":00000001FF\r\n";
  const Bytes file = t.readFile("P.HEX");
  EXPECT_EQ(std::string(file.begin(), file.end()), want);
  EXPECT_EQ(want.substr(0, 77), ":2000000001" + std::string(62, '0') + "DF\r\n");
}

}  // namespace
}  // namespace kv
