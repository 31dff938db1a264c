// Intel HEX for the buffer, through the L and S commands: which records land where, which are
// checked but not applied, where a load stops and with which message; and the exact text, line
// split and record writes of a save, its failures, and a save loaded back.
#include "buffer/intel_hex.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "buffer/hex_fixture.hpp"
#include "console/console.hpp"
#include "files/file_layer.hpp"

namespace kv {
namespace {

using test::BufferDifference;
using test::BufferWith;
using test::Bytes;
using test::FileText;
using test::Hex4;
using test::kUntouched;
using test::LoadText;
using test::MessageAt23;
using test::SaveBlockAs;
using test::TestMachine;

const std::string kDataError = "Data error or format mismatch";
const std::string kUnderflow = "Load address underflow";

// One record with its checksum, as a file would carry it (no line end); the address first, as
// the cases read best.
std::string Record(std::uint16_t address, std::uint8_t type, const Bytes& data) {
  // The shared helper takes the type before the address, so the two swap places here; it is also
  // what puts the checksum on.
  return test::IntelRecord(type, address, data);
}

// Counts up from `first`, with the cast wrapping FF to 00. Ascending(0x80, 8) equals the first
// half of Ascending(0x80, 16), which is how the case at FFF8 names the bytes that still fit below
// 10000.
Bytes Ascending(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// ---- Reading ---------------------------------------------------------------------------

using test::TextLoadCase;

// Each case runs on a fresh machine whose buffer is preset to 5A, and the whole buffer is compared
// afterwards, so a byte stored at a wrong address fails as surely as a missing one.
TEST(IntelHexReader, RecordsLandByAddressLessBaseAndTheLoadStopsAsTheRecordsSay) {
  // The usual end record: no data, address 0000, type 01. Its bytes 00 00 00 01 sum to 01, and FF
  // brings that to 100, whose low byte is zero.
  const std::string end = ":00000001FF\r\n";
  // A data byte lands at its record address less the base: with base C001, C010 goes to 000F,
  // while C000 lies below the base and gives the underflow message. Two cases differ only in where
  // the file stops. A 28-character text leaves zero bytes in its 256-byte file record, and these
  // are read as digits; 245 blanks and 11 characters fill the record exactly, so only the 04 is
  // stored.
  const TextLoadCase cases[] = {
      {"one data record", 0, ":03010000010203F6\r\n" + end, {{0x0100, {1, 2, 3}}}, ""},
      {"LF line ends and no line end at all",
       0,
       Record(0x10, 0, {7, 8}) + "\n" + Record(0x20, 0, {9}) + ":00000001FF",
       {{0x10, {7, 8}}, {0x20, {9}}},
       ""},
      {"text before, between and behind the records",
       0,
       "; ROM image\r\n\r\n  " + Record(0x40, 0, {0xA5}) + " trailing words\r\n\x1a\t" +
           Record(0x41, 0, {0x5A, 0xC3}) + Record(0x43, 0, {0x3C}) + "\r\n" + end +
           "after the end: " + Record(0, 0, {0}),
       {{0x40, {0xA5, 0x5A, 0xC3, 0x3C}}},
       ""},
      {"base C000 moves C000 to 0000",
       0xC000,
       Record(0xC000, 0, {0x11, 0x22}) + "\r\n" + Record(0xFFFE, 0, {0x33, 0x44}) + "\r\n" + end,
       {{0x0000, {0x11, 0x22}}, {0x3FFE, {0x33, 0x44}}},
       ""},
      {"base C001 refuses a record at C000 before storing any of it",
       0xC001,
       Record(0xC010, 0, {0x11, 0x22}) + "\r\n" + Record(0xC000, 0, {0x33, 0x44}) + "\r\n" + end,
       {{0x000F, {0x11, 0x22}}},
       kUnderflow},
      {"a record without data is not tested against the base",
       0x1000,
       Record(0x0800, 0, {}) + "\r\n" + Record(0x1000, 0, {0x77}) + "\r\n" + end,
       {{0x0000, {0x77}}},
       ""},
      {"a record reaching past FFFF stores up to FFFF and ends quietly",
       0,
       Record(0xFFF8, 0, Ascending(0x80, 16)) + "\r\n" + Record(0, 0, {1}) + "\r\n" + end,
       {{0xFFF8, Ascending(0x80, 8)}},
       ""},
      {"the end of the buffer ends the load inside the record, before its checksum",
       0,
       ":04FFFF0012345678XX\r\n" + Record(0, 0, {1}),
       {{0xFFFF, {0x12}}},
       ""},
      {"no end record",
       0,
       Record(0x100, 0, {1, 2}) + "\r\n" + Record(0x200, 0, {3}) + "\r\n",
       {{0x100, {1, 2}}, {0x200, {3}}},
       kDataError},
      {"the file ends inside a record: the zero fill of its last file record reads as digits",
       0,
       Record(0x100, 0, {1, 2}) + "\r\n:0302000004",
       {{0x100, {1, 2}}, {0x200, {4, HexToByte(0, 0), HexToByte(0, 0)}}},
       kDataError},
      {"the file ends inside a record at the end of a full file record",
       0,
       std::string(256 - 11, ' ') + ":0302000004",
       {{0x200, {4}}},
       kDataError},
      {"the file ends after the colon", 0, ":", {}, kDataError},
      {"an end record with any count, address and checksum ends the load",
       0,
       Record(0x300, 0, {6}) + "\r\n:1234560142\r\n" + Record(0x301, 0, {7}),
       {{0x300, {6}}},
       ""},
      {"an end record cut short after its type",
       0,
       Record(0x300, 0, {6}) + "\r\n:00000001",
       {{0x300, {6}}},
       ""},
      {"a wrong checksum stops after the record's bytes are stored",
       0,
       ":0300300001020300\r\n" + Record(0x40, 0, {9}) + "\r\n" + end,
       {{0x30, {1, 2, 3}}},
       kDataError},
      {"a character that is no digit gives a wrong byte that the checksum catches",
       0,
       ":02005000011G9B\r\n" + end,
       {{0x50, {0x01, HexToByte('1', 'G')}}},
       kDataError},
      {"segment and start records count in the checksum but move nothing",
       0x0100,
       Record(0, 2, {0x10, 0x00}) + "\r\n" + Record(0x0120, 0, {0xAB}) + "\r\n" +
           Record(0, 3, {0x12, 0x34, 0x56, 0x78}) + "\r\n" + Record(0x0121, 0, {0xCD}) + "\r\n" +
           end,
       {{0x0020, {0xAB, 0xCD}}},
       ""},
      {"a segment record with a wrong checksum",
       0,
       Record(0x10, 0, {1}) + "\r\n:020000021000ED\r\n" + end,
       {{0x10, {1}}},
       kDataError},
      {"an extended linear address record is refused at its type",
       0,
       Record(0x10, 0, {1}) + "\r\n:020000040000FA\r\n" + Record(0x20, 0, {2}) + "\r\n" + end,
       {{0x10, {1}}},
       kDataError},
      {"a start linear address record is refused too",
       0,
       Record(0x10, 0, {1}) + "\r\n:0400000500000000F7\r\n" + end,
       {{0x10, {1}}},
       kDataError},
      {"types above 05 as well", 0, ":00000006FA\r\n" + end, {}, kDataError},
  };
  // The letter is typed at the L command's format prompt. The helper also expects one bell with a
  // message, none without, and a closed file in either case.
  test::ExpectTextLoads('I', cases);
}

TEST(IntelHexReader, RecordsRunAcrossTheFileRecordsOfTheTransferArea) {
  // 300 records of 9 bytes, 31 characters a line: the records straddle every 256-byte record
  // of the file, and the last, partial one ends in zero bytes behind the end record.
  std::string text;
  DeviceBuffer expected = BufferWith({});
  for (unsigned r = 0; r < 300; ++r) {
    // A seed of its own gives each record different data, so records that are swapped, repeated or
    // dropped show up in the comparison.
    const Bytes data = test::Noise(9, r + 1);
    const auto address = static_cast<std::uint16_t>(0x1000 + r * 9);
    text += Record(address, 0, data) + "\r\n";
    // The typed base 0800 is taken off here as the load should do it: record 0 at 1000 lands at
    // 0800, and record 1 at 1009 lands at 0809.
    std::copy(data.begin(), data.end(), expected.begin() + address - 0x0800);
  }
  text += ":00000001FF\r\n";
  // Guards the setup: 300 lines of 31 characters and 13 for the end record make 9313, which leaves
  // 97 in the last file record. A multiple of 256 would have no zero bytes behind the end record
  // to test.
  ASSERT_NE(text.size() % 256, 0u);
  TestMachine t;
  ASSERT_TRUE(LoadText(t, 'I', 0x0800, text));
  EXPECT_EQ(BufferDifference(t.m().deviceBuffer, expected), "");
  EXPECT_EQ(MessageAt23(t), "");
}

TEST(IntelHexReader, AMessageFromAnEarlierCommandIsClearedByTheLoad) {
  TestMachine t;
  // Leaves text in both rows, 23 and 24, so that clearing the message row alone would not pass.
  PutText(t.m(), "\aDisk full !!\r\n", 23, 20, kAttrNormal);
  PutText(t.m(), "more", 24, 20, kAttrNormal);
  // A file with nothing but an end record loads quietly, so no new message can cover the old text
  // and hide that it was not cleared.
  ASSERT_TRUE(LoadText(t, 'I', 0, ":00000001FF\r\n"));
  EXPECT_EQ(t.trimmedRow(23), "");
  EXPECT_EQ(t.trimmedRow(24), "");
}

// ---- Writing ---------------------------------------------------------------------------

// The lines of a file, each without its CR LF; a line not ended by CR LF is marked.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // A final CR LF puts `at` at the end of the text and the loop stops, so no empty last line is
  // returned. An empty text gives no lines.
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      // The mark makes an unfinished last line differ from any expected record, so a missing CR LF
      // fails the comparison instead of passing unseen.
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

TEST(IntelHexWriter, ThreeBytesMakeOneLineAndTheEndRecord) {
  TestMachine t;
  t.m().deviceBuffer[0x100] = 1;
  t.m().deviceBuffer[0x101] = 2;
  t.m().deviceBuffer[0x102] = 3;
  ASSERT_TRUE(SaveBlockAs(t, 'I', 0x0100, 3)) << t.picture();
  // The checksum by hand: 03 + 01 + 00 + 00 + 01 + 02 + 03 is 0A, and 100 less 0A is F6. The
  // literal text checks the writer without relying on the record helper.
  EXPECT_EQ(FileText(t, "OUT.TXT"), ":03010000010203F6\r\n:00000001FF\r\n");
  EXPECT_EQ(t.files.writes(), 1u) << "the two lines fit one record";
  EXPECT_EQ(MessageAt23(t), "");
  EXPECT_FALSE(t.m().file.fcb.handle);
}

TEST(IntelHexWriter, LinesOf64BytesThenTheRemainderThenTheEndRecord) {
  struct SaveCase {
    std::uint16_t address, length;  // as typed; length 0 is 65,536
    std::size_t lines;              // data lines
    std::uint16_t lastAddress;      // of the last data line
    std::size_t lastCount;
  };
  // Lengths 57 and 58 stand on either side of a write boundary: with the end record they make 140
  // and 142 characters, so one write and two. Length 0 at 8000 is expected to run past FFFF and on
  // to 7FC0, but length 0200 at FF00 to give just the four lines up to FFFF.
  const SaveCase cases[] = {
      {0x0000, 100, 2, 0x0040, 36},    {0x0000, 0, 1024, 0xFFC0, 64},
      {0x8000, 0, 1024, 0x7FC0, 64},   {0x1234, 64, 1, 0x1234, 64},
      {0x0010, 60, 1, 0x0010, 60},     {0x0010, 57, 1, 0x0010, 57},
      {0x0010, 58, 1, 0x0010, 58},     {0xFFFF, 1, 1, 0xFFFF, 1},
      {0xFF00, 0x0200, 4, 0xFFC0, 64}, {0x0001, 0xFFFF, 1024, 0xFFC1, 63},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE("address " + Hex4(c.address) + " length " + Hex4(c.length));
    TestMachine t;
    test::FillWithNoise(t.m(), c.address + 1u);
    // A copy from before the save, so the expected lines do not depend on what the command does to
    // the buffer.
    const DeviceBuffer buffer = t.m().deviceBuffer;
    ASSERT_TRUE(SaveBlockAs(t, 'I', c.address, c.length));
    const std::string text = FileText(t, "OUT.TXT");
    const std::vector<std::string> lines = Lines(text);
    // Must stop the test on a mismatch, because the loop below indexes `lines` by the expected
    // count.
    ASSERT_EQ(lines.size(), c.lines + 1);
    EXPECT_EQ(lines.back(), ":00000001FF");

    // Every line carries the bytes from its own buffer address on, the address wrapping past
    // FFFF; every line but the last is full.
    std::uint16_t address = c.address;
    std::uint16_t lineAddress = address;
    std::size_t size = 0;
    for (std::size_t i = 0; i < c.lines; ++i) {
      // Keeps the start of the current line, since `address` has already moved past the last line
      // when the loop ends.
      lineAddress = address;
      const std::size_t n = i + 1 < c.lines ? 64 : c.lastCount;
      Bytes data(n);
      for (std::size_t j = 0; j < n; ++j) data[j] = buffer[(address + j) & 0xFFFF];
      ASSERT_EQ(lines[i], Record(address, 0, data)) << "line " << i;
      address = static_cast<std::uint16_t>(address + n);
      // A line has 13 characters besides its data: the colon, two for the count, four for the
      // address, two each for type and checksum, and CR LF. Each data byte adds two, so a full
      // line of 64 bytes is 141.
      size += 13 + 2 * n;
    }
    EXPECT_EQ(Hex4(lineAddress), Hex4(c.lastAddress));
    EXPECT_EQ(text.size(), size + 13) << "nothing behind the last LF";
    // Whole records of 141 characters, the last one short.
    EXPECT_EQ(t.files.writes(), (text.size() + 140) / 141);
    EXPECT_EQ(MessageAt23(t), "");
  }
}

TEST(IntelHexWriter, ASaveOntoALongerFileLeavesExactlyTheNewText) {
  TestMachine t;
  // The old file is far longer than the 32 characters of the new text, so a save that overwrote it
  // without cutting it off would leave a tail of x.
  t.writeFile("OUT.TXT", std::string(5000, 'x'));
  t.m().deviceBuffer[0x100] = 1;
  t.m().deviceBuffer[0x101] = 2;
  t.m().deviceBuffer[0x102] = 3;
  ASSERT_TRUE(SaveBlockAs(t, 'I', 0x0100, 3));
  EXPECT_EQ(FileText(t, "OUT.TXT"), ":03010000010203F6\r\n:00000001FF\r\n");
}

// A save that fails leaves the file of its name as it was, or no file where there was none.
TEST(IntelHexWriter, AFailedWriteEndsTheSaveAndLeavesTheOldFile) {
  // The block of 266 bytes takes five writes: four full lines of 141 characters, then one of 46
  // with the last 10 bytes and the end record. The cases fail the first, a middle and the final
  // write.
  const struct {
    unsigned failingWrite;
    WriteResult result;
    std::string message;
    bool oldFile;
  } cases[] = {
      {1, WriteResult::DiskFull, "Disk full !!", true},
      {3, WriteResult::Failure, "Disk write error !!", true},
      {5, WriteResult::DiskFull, "Disk full !!", true},  // the record with the end record
      {3, WriteResult::Failure, "Disk write error !!", false},
  };
  const std::string old = ":0400000001020304F2\r\n:00000001FF\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingWrite);
    TestMachine t;
    if (c.oldFile) t.writeFile("OUT.TXT", old);
    test::FillWithNoise(t.m(), 7);
    // Set before the command runs, as the count is of writes and the save makes its first one
    // inside SaveBlockAs.
    t.files.failWrite(c.failingWrite, c.result);
    ASSERT_TRUE(SaveBlockAs(t, 'I', 0x0200, 4 * 64 + 10));
    EXPECT_EQ(MessageAt23(t), c.message);
    EXPECT_EQ(t.m().screen.bells(), 1u);
    EXPECT_EQ(t.files.writes(), c.failingWrite) << "nothing is written after the failure";
    EXPECT_EQ(t.fileExists("OUT.TXT"), c.oldFile);
    if (c.oldFile) {
      EXPECT_EQ(FileText(t, "OUT.TXT"), old);
    }
    // Counts the directory's entries: the old file alone, or none. A partial or temporary file
    // under another name would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.dir.path()), {}),
              c.oldFile ? 1 : 0)
        << "nothing is left beside it";
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(IntelHex, AWholeBufferSavedAndLoadedBackIsTheSame) {
  const struct {
    std::uint16_t address, length, base;
  } cases[] = {{0x0000, 0x0000, 0x0000}, {0x4000, 0x1234, 0x0000}, {0x9000, 0x7000, 0x8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex4(c.address) + "/" + Hex4(c.length) + " base " + Hex4(c.base));
    TestMachine t;
    test::FillWithNoise(t.m(), c.address + 3u);
    // Needed because LoadText presets the whole buffer to 5A before loading; without the copy
    // there would be nothing to compare with.
    const DeviceBuffer saved = t.m().deviceBuffer;
    ASSERT_TRUE(SaveBlockAs(t, 'I', c.address, c.length));
    // Read into memory first, since LoadText writes the text to a file of its own, T.TXT, and
    // loads that one.
    const std::string text = FileText(t, "OUT.TXT");
    ASSERT_TRUE(LoadText(t, 'I', c.base, text));
    const std::size_t n = c.length == 0 ? 0x10000 : c.length;
    // Starts as the untouched buffer, so bytes outside the saved block must still be 5A after the
    // load.
    DeviceBuffer expected = BufferWith({});
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t from = (c.address + i) & 0xFFFF;
      // Saved bytes return to their own address less the base: the block at 9000 with base 8000
      // lands from 1000 to 7FFF. No case has a base above its block's start, which would end the
      // load with an underflow.
      expected[(from - c.base) & 0xFFFF] = saved[from];
    }
    EXPECT_EQ(BufferDifference(t.m().deviceBuffer, expected), "");
    EXPECT_EQ(MessageAt23(t), "");
  }
}

}  // namespace
}  // namespace kv
