// Binary images through the load and save engines: where a file lands in the buffer and where
// the buffer's end cuts it, the exact length of a saved block, write failures, the pattern
// memory's bounds, and real images from elsewhere.
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "buffer/formats.hpp"
#include "buffer/load_save.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"
#include "pal/pattern_formats.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;
using Bytes = std::vector<std::uint8_t>;

// Bytes without a short period, so that a block out of place shows.
Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    // The unsigned product wraps modulo 2^32, which is well defined, so a seed gives the same
    // bytes on each platform. Bits 16 to 23 are used because the low bits of such a generator
    // repeat quickly: the lowest byte alone would have a period of 256, the size of a record, and
    // would hide a block in the wrong place. Seed 1 becomes 1103527590, which gives 0xC6 as the
    // first byte.
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

// Tests that also make a file from Noise use another seed for it, so that bytes from the file and
// bytes left in the buffer can be told apart.
void FillBuffer(Machine& m, std::uint32_t seed) {
  const Bytes noise = Noise(kDeviceBufferSize, seed);
  std::copy(noise.begin(), noise.end(), m.deviceBuffer.begin());
}

// Opens IMG.BIN and loads it from `address` on, as the L command does once the file is open.
void LoadImage(TestMachine& t, const Bytes& file, std::uint16_t address,
               FormatTable formats = BufferFormats()) {
  t.writeFile("IMG.BIN", file);
  Machine& m = t.m();
  SetFcbName(m, "IMG.BIN");
  // Drive 0 in an FCB is the default drive; letters count from 1 for A.
  m.file.fcb.drive = 0;
  // A failed ASSERT leaves only this helper, and the calling test goes on. It also needs a
  // function that returns void, which is why SaveImage below uses EXPECT alone.
  ASSERT_TRUE(OpenFile(m));
  // The table decides which memory is the target: 'B' from BufferFormats reaches the device
  // buffer, 'B' from PatternFormats the pattern memory.
  m.file.FormatChoice = FindFormat(formats, 'B');
  m.transfer.TargetAddress = address;
  LoadOpenedFile(m);
  EXPECT_FALSE(m.file.fcb.handle) << "the reader closes the file";
}

Bytes SaveImage(TestMachine& t, std::uint16_t address, std::uint16_t length,
                FormatTable formats = BufferFormats()) {
  Machine& m = t.m();
  SetFcbName(m, "OUT.BIN");
  m.file.fcb.drive = 0;
  m.file.FormatChoice = FindFormat(formats, 'B');
  m.transfer.TargetAddress = address;
  // Zero asks for the whole memory, since 65536 does not fit in 16 bits.
  m.transfer.RemainingCount = length;
  SaveBlock(m);
  EXPECT_FALSE(m.file.fcb.handle) << "the writer closes the file";
  // This reads what is on the disk after the save, so after a failed write it returns the old
  // file.
  return t.readFile("OUT.BIN");
}

// The number stored is the smaller of the file size and 65536 - address. For 300 bytes at 0xFFF0
// that is 65536 - 65520 = 16; the other 284 are dropped and do not wrap round to 0000.
TEST(BinaryReader, CopiesTheFileFromTheBufferAddressUntilTheBufferEnds) {
  const struct {
    std::size_t size;
    std::uint16_t address;
    std::size_t stored;  // bytes that land in the buffer
  } cases[] = {
      {300, 0xFFF0, 16},      {65536, 0x0000, 65536}, {70000, 0x0000, 65536}, {1, 0x1234, 1},
      {256, 0x0000, 256},     {257, 0x0100, 257},     {513, 0x7FFF, 513},     {1, 0xFFFF, 1},
      {65535, 0x0001, 65535}, {70000, 0x8000, 32768},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.size) + " bytes at " + std::to_string(c.address);
    TestMachine t;
    FillBuffer(t.m(), 1);
    const DeviceBuffer before = t.m().deviceBuffer;
    const Bytes file = Noise(c.size, 2);
    LoadImage(t, file, c.address);

    // The whole buffer is compared, so a byte written outside the target range shows too.
    DeviceBuffer expected = before;
    std::copy_n(file.begin(), c.stored, expected.begin() + c.address);
    EXPECT_TRUE(t.m().deviceBuffer == expected) << label;
    // Row 23 is where the write errors appear; a file cut at the buffer's end leaves it blank.
    EXPECT_EQ(t.trimmedRow(23), "") << label;
  }
}

// A length other than zero stops at the buffer's end: 0x0200 bytes from 0xFF00 give 256. Length
// zero writes all 65536 bytes and wraps, so from 0x8000 the file holds 8000-FFFF and then
// 0000-7FFF.
TEST(BinaryWriter, WritesExactlyTheBlockAndWrapsOnlyForTheWholeBuffer) {
  const struct {
    std::uint16_t address, length;
    std::size_t size;  // of the file
  } cases[] = {
      {0x0000, 0x012C, 300},   {0x0000, 0x0100, 256},   {0x0000, 0x0000, 65536},
      {0x8000, 0x0000, 65536}, {0xFF00, 0x0200, 256},   {0x8000, 0x8000, 32768},
      {0xFFFF, 0x0001, 1},     {0xFFFF, 0xFFFF, 1},     {0x1234, 0x0101, 257},
      {0x0001, 0x0000, 65536}, {0x0001, 0xFFFF, 65535},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.address) + "/" + std::to_string(c.length);
    TestMachine t;
    FillBuffer(t.m(), 3);
    const DeviceBuffer before = t.m().deviceBuffer;
    const Bytes file = SaveImage(t, c.address, c.length);

    Bytes expected(c.size);
    // The modulo matters only for the cases of length zero; the others end at or before FFFF.
    for (std::size_t i = 0; i < c.size; ++i) expected[i] = before[(c.address + i) % 65536];
    EXPECT_EQ(file.size(), c.size) << label;
    EXPECT_TRUE(file == expected) << label;
    EXPECT_TRUE(t.m().deviceBuffer == before) << label;
    EXPECT_EQ(t.trimmedRow(23), "") << label;
  }
}

// The block is 0x0105 = 261 bytes, from 0x10 up to but not including 0x115. Neither the tail of
// the 5000 old bytes nor padding to a full record may follow it.
TEST(BinaryWriter, ASaveOntoALongerFileLeavesOnlyTheNewBlock) {
  TestMachine t;
  FillBuffer(t.m(), 4);
  t.writeFile("OUT.BIN", Bytes(5000, 0xAA));
  const Bytes file = SaveImage(t, 0x0010, 0x0105);
  EXPECT_EQ(file, Bytes(t.m().deviceBuffer.begin() + 0x10, t.m().deviceBuffer.begin() + 0x115));
}

// A save of the whole buffer takes 256 writes, so the failures fall on the first, on early ones
// and on the very last, when all the other data has already been written.
TEST(BinaryWriter, AFailedWriteShowsItsMessageAndLeavesTheOldFile) {
  const struct {
    unsigned failingWrite;
    WriteResult result;
    std::string message;
  } cases[] = {
      {1, WriteResult::DiskFull, "Disk full !!"},
      {3, WriteResult::DiskFull, "Disk full !!"},
      {2, WriteResult::Failure, "Disk write error !!"},
      {256, WriteResult::Failure, "Disk write error !!"},
  };
  for (const auto& c : cases) {
    TestMachine t;
    FillBuffer(t.m(), 5);
    const DeviceBuffer before = t.m().deviceBuffer;
    t.writeFile("OUT.BIN", Bytes(70000, 0xAA));
    t.files.failWrite(c.failingWrite, c.result);
    const unsigned bellsBefore = t.m().screen.bells();
    const Bytes file = SaveImage(t, 0x0000, 0x0000);

    EXPECT_EQ(t.row(23).substr(0, 20 + c.message.size()), std::string(20, ' ') + c.message);
    // The row holds 20 blanks and the message, with nothing after it.
    EXPECT_EQ(t.trimmedRow(23).size(), 20 + c.message.size());
    EXPECT_EQ(t.m().screen.bells(), bellsBefore + 1);
    EXPECT_EQ(file, Bytes(70000, 0xAA)) << "the old file stays as it was: " << c.failingWrite;
    // The distance counts the directory's entries. OUT.BIN is the only one expected, so a leftover
    // temporary file would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.dir.path()), {}), 1)
        << "nothing is left beside it";
    EXPECT_TRUE(t.m().deviceBuffer == before);
    EXPECT_EQ(t.files.writes(), c.failingWrite) << "the save stops at the failed write";
  }
}

TEST(BinaryImages, MoveInWholeRecords) {
  TestMachine t;
  FillBuffer(t.m(), 6);
  SaveImage(t, 0x0000, 0x0000);
  EXPECT_EQ(t.files.writes(), 256u);
  SaveImage(t, 0x0000, 0x012C);
  // The counter runs on from the first save: 300 bytes take two writes, one of 256 and one of 44,
  // and 256 + 2 = 258.
  EXPECT_EQ(t.files.writes(), 258u);
}

TEST(BinaryImages, PatternMemoryIsNeverPassed) {
  {
    TestMachine t;
    t.m().deviceBuffer.fill(0x11);
    const Bytes file = Noise(500, 7);
    LoadImage(t, file, 0, PatternFormats());
    // Only the first 400 of the file's 500 bytes fit, and the device buffer must keep its fill.
    EXPECT_TRUE(std::equal(t.m().patternMemory.begin(), t.m().patternMemory.end(), file.begin()));
    EXPECT_EQ(std::count(t.m().deviceBuffer.begin(), t.m().deviceBuffer.end(), 0x11), 65536);
  }
  {
    TestMachine t;
    const Bytes file = Noise(20, 8);
    LoadImage(t, file, 390, PatternFormats());
    // From 390 there is room for 10 of the 20 bytes.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 10, t.m().patternMemory.begin() + 390));
    // Address 400 is one past the last byte and 0xFFFF is far beyond it; LoadImage still expects
    // the file to open and to be closed afterwards.
    LoadImage(t, file, 400, PatternFormats());  // nothing to store
    LoadImage(t, file, 0xFFFF, PatternFormats());
  }
  const struct {
    std::uint16_t address, length;
    // From 300 only 100 of the 400 bytes asked for remain, from 400 none, which gives an empty
    // file, and length 0 means all 400.
    std::size_t size;
  } saves[] = {{0, 256, 256}, {0, 400, 400}, {300, 400, 100}, {400, 10, 0}, {0, 0, 400}};
  for (const auto& c : saves) {
    TestMachine t;
    const Bytes pattern = Noise(kPatternSize, 9);
    std::copy(pattern.begin(), pattern.end(), t.m().patternMemory.begin());
    const Bytes file = SaveImage(t, c.address, c.length, PatternFormats());
    EXPECT_EQ(file,
              Bytes(pattern.begin() + std::min<std::size_t>(c.address, kPatternSize),
                    pattern.begin() + std::min<std::size_t>(c.address + c.size, kPatternSize)))
        << c.address << "/" << c.length;
  }
}

// A file that cannot be opened gives an empty result, not an error, so the caller checks for that.
Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BinaryReader, LoadsRealImagesInPlace) {
  const std::string dir = std::string(KV_REALFILES_DIR) + "/bin";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "the real files are not at " << dir;
  for (const std::string name : {"rc2014_snake.bin", "68k_minimon.bin"}) {
    const Bytes expected = ReadHostFile(dir + "/" + name);
    ASSERT_FALSE(expected.empty()) << name;
    TestMachine t;
    PosixFileSystem realFiles(t.dir.path(), {{'R', dir}});
    const auto onRealFiles = t.makeMachine(realFiles);
    Machine& m = *onRealFiles;
    m.deviceBuffer.fill(0xFF);
    // 18 is R counted from A = 1, the letter mapped to the directory above. OpenFile is not used
    // here, so the handle and the file size are set by hand before the load.
    m.file.fcb.handle = realFiles.open(18, name);
    ASSERT_TRUE(m.file.fcb.handle) << name;
    m.file.fcb.fileSize = m.file.fcb.handle->size();
    m.file.FormatChoice = FindFormat(BufferFormats(), 'B');
    m.transfer.TargetAddress = 0x4000;
    LoadOpenedFile(m);
    // This needs an image of at most 0xC000 bytes, the room from 0x4000 to the buffer's end; a
    // longer one would take the iterators past it.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), m.deviceBuffer.begin() + 0x4000))
        << name;
    const auto end = m.deviceBuffer.begin() + 0x4000 + static_cast<long>(expected.size());
    EXPECT_TRUE(std::all_of(m.deviceBuffer.begin(), m.deviceBuffer.begin() + 0x4000,
                            [](std::uint8_t b) { return b == 0xFF; }) &&
                std::all_of(end, m.deviceBuffer.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "nothing else changed: " << name;
  }
}

}  // namespace
}  // namespace kv
