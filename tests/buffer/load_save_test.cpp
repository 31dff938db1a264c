// The L and S commands of EPROM mode from the keys on: the prompts and where they stand, the
// file-not-found loop, the empty file, drives, cancelling at each prompt, and the save engine's
// length rules and failures.
#include "buffer/load_save.hpp"
#include "files/load_save_engines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "buffer/formats.hpp"
#include "console/console.hpp"
#include "files/file_layer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TempDir;
using test::TestMachine;
using Bytes = std::vector<std::uint8_t>;

// trimmedRow keeps the leading blanks of a row, so the expected strings must carry the indent: 15
// columns for the prompts below the format line, 20 for messages.
const std::string kAt15(15, ' ');
const std::string kAt20(20, ' ');

// The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats. A block
// that lands one byte off therefore differs from the expected one at every position.
Bytes Counting(std::size_t n, std::uint8_t first) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i * 7);
  return out;
}

// Each byte is the low half of its address XORed with the high half, so neighbouring pages differ
// too: 0000 holds 00, 0100 holds 01 and 0101 holds 00. Data taken from the wrong page shows up as
// well as data taken from the wrong offset.
void FillBuffer(Machine& m) {
  for (std::size_t i = 0; i < kDeviceBufferSize; ++i)
    m.deviceBuffer[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
}

// A message in the message area that a command must clear or leave.
void PutOldMessage(Machine& m) {
  PutText(m, "old message", 23, 20, kAttrNormal);
  PutText(m, "second line", 24, 20, kAttrNormal);
}

// ---- Load ------------------------------------------------------------------------------

TEST(LoadFileCommand, LoadsABinaryFileAtTheBufferAddress) {
  TestMachine t;
  FillBuffer(t.m());
  const DeviceBuffer before = t.m().deviceBuffer;
  const Bytes file = Counting(300, 5);
  t.writeFile("ROM.BIN", file);
  PutOldMessage(t.m());
  t.type(
      "b\r"
      "1f0\r"
      "rom.bin\r");  // the name matches ignoring case
  // run gives a true value when the command is still waiting for input after the last key, and a
  // false one when the command has ended by itself.
  ASSERT_FALSE(t.run(LoadFileCommand)) << t.picture();

  DeviceBuffer expected = before;
  // The 300 bytes cover 01F0 to 031B. Comparing the whole buffer also proves that nothing on
  // either side of them changed.
  std::copy(file.begin(), file.end(), expected.begin() + 0x01F0);
  EXPECT_TRUE(t.m().deviceBuffer == expected);
  EXPECT_EQ(t.trimmedRow(0), "        SELECT DATA FORMAT: B");
  EXPECT_EQ(t.trimmedRow(1), kAt15 + "BUFFER ADDRESS :1f0");
  EXPECT_EQ(t.trimmedRow(2), kAt15 + "FILE NAME :rom.bin");
  EXPECT_EQ(t.trimmedRow(23), "");
  EXPECT_EQ(t.trimmedRow(24), "");
  EXPECT_EQ(t.m().transfer.BaseAddress, 0x01F0);
  EXPECT_FALSE(t.m().file.fcb.handle);
}

TEST(LoadFileCommand, HexFormatsAskForTheBaseAddress) {
  // The upper and the lower case letter between them check that the format field ignores case.
  for (std::string format : {"I", "m"}) {
    TestMachine t;
    t.type(format +
           "\r"
           "C000\x1b");
    ASSERT_FALSE(t.run(LoadFileCommand));
    EXPECT_EQ(t.trimmedRow(1), kAt15 + "BASE ADDRESS (relative to buffer 0000) :C000") << format;
    EXPECT_EQ(t.trimmedRow(2), "") << "cancelled at the name: " << format;
  }
}

TEST(LoadFileCommand, AFileThatIsNotFoundIsAskedForAgain) {
  TestMachine t;
  t.writeFile("GOOD.BIN", Bytes{0x12, 0x34});
  t.type(
      "B\r"
      "0\r"
      "NOFILE\r");
  EXPECT_TRUE(t.run(LoadFileCommand)) << "waits for the next name";
  EXPECT_EQ(t.trimmedRow(23), kAt20 + "File not found !!");
  EXPECT_EQ(t.trimmedRow(2), kAt15 + "FILE NAME :NOFILE") << "the old name stays until a key";
  // The cursor is back at the first column of the name field: 15 blanks plus the 11 characters of
  // "FILE NAME :" make column 26.
  EXPECT_EQ(t.cursor(), (CursorPos{2, 26}));
  EXPECT_EQ(t.m().screen.bells(), 1u);

  // A fresh machine goes through the loop twice before a name is found, so the bell count of 2
  // below stands for one bell per missing file.
  TestMachine u;
  u.writeFile("GOOD.BIN", Bytes{0x12, 0x34});
  u.type(
      "B\r"
      "0\r"
      "NOFILE\r"
      "X.BIN\r"
      "GOOD.BIN\r");
  ASSERT_FALSE(u.run(LoadFileCommand)) << u.picture();
  EXPECT_EQ(u.m().deviceBuffer[0], 0x12);
  EXPECT_EQ(u.m().deviceBuffer[1], 0x34);
  EXPECT_EQ(u.trimmedRow(2), kAt15 + "FILE NAME :GOOD.BIN");
  EXPECT_EQ(u.trimmedRow(23), "") << "the load clears the message area";
  EXPECT_EQ(u.m().screen.bells(), 2u);
}

TEST(FileCommands, EachFormatGoesToItsReaderAndWriter) {
  // Both HEX texts hold the bytes 1, 2, 3 at address 0100, and a base of 0100 moves them to buffer
  // 0000. The Intel checksum makes the sum zero: 03+01+00+00+01+02+03 is 0A, and its negative is
  // F6. The Motorola one is the complement: 06+01+00+01+02+03 is 0D, which gives F2.
  const struct {
    std::string format, file;
  } loads[] = {
      {"I", ":03010000010203F6\r\n:00000001FF\r\n"},
      {"M", "S1060100010203F2\r\nS9030000FC\r\n"},
      {"B", std::string("\x01\x02\x03", 3)},
  };
  for (const auto& c : loads) {
    TestMachine t;
    t.writeFile("IN.DAT", c.file);
    // Base 0100 for the HEX formats; buffer address 0000 for the binary file.
    t.type(c.format + "\r" + (c.format == "B" ? "0" : "100") + "\r" + "IN.DAT\r");
    ASSERT_FALSE(t.run(LoadFileCommand)) << c.format;
    EXPECT_EQ(Bytes(t.m().deviceBuffer.begin(), t.m().deviceBuffer.begin() + 4),
              (Bytes{1, 2, 3, 0}))
        << c.format;
    EXPECT_EQ(t.trimmedRow(23), "") << c.format;
  }

  TestMachine t;
  t.m().deviceBuffer[0x100] = 1;
  t.m().deviceBuffer[0x101] = 2;
  t.m().deviceBuffer[0x102] = 3;
  // The keys for two saves are queued at once, and each run below takes its own four answers. The
  // HEX save asks for no base: the record carries the buffer address 0100 itself.
  t.type(
      "I\r"
      "100\r"
      "3\r"
      "OUT.HEX\r"
      "B\r"
      "100\r"
      "3\r"
      "OUT.BIN\r");
  ASSERT_FALSE(t.run(SaveFileCommand));
  ASSERT_FALSE(t.run(SaveFileCommand));
  const std::string hex = ":03010000010203F6\r\n:00000001FF\r\n";
  EXPECT_EQ(t.readFile("OUT.HEX"), Bytes(hex.begin(), hex.end()));
  EXPECT_EQ(t.readFile("OUT.BIN"), (Bytes{1, 2, 3}));
}

TEST(LoadFileCommand, AnEmptyFileLoadsNothingAndSaysNothing) {
  TestMachine t;
  FillBuffer(t.m());
  const DeviceBuffer before = t.m().deviceBuffer;
  t.writeFile("EMPTY.HEX", Bytes{});
  t.type(
      "I\r"
      "0\r"
      "EMPTY.HEX\r");
  ASSERT_FALSE(t.run(LoadFileCommand));
  EXPECT_TRUE(t.m().deviceBuffer == before);
  EXPECT_EQ(t.trimmedRow(23), "");
  EXPECT_EQ(t.trimmedRow(24), "");
  EXPECT_EQ(t.m().screen.bells(), 0u);
  EXPECT_FALSE(t.m().file.fcb.handle);
}

TEST(LoadFileCommand, AnEmptyFileFoundAfterAMissingOneLeavesNoMessage) {
  // The "File not found !!" of the first name was about that name; the empty file was found.
  TestMachine t;
  t.writeFile("EMPTY.HEX", Bytes{});
  t.type(
      "I\r"
      "0\r"
      "NOFILE\r"
      "EMPTY.HEX\r");
  ASSERT_FALSE(t.run(LoadFileCommand)) << t.picture();
  EXPECT_EQ(t.trimmedRow(23), "");
  EXPECT_EQ(t.trimmedRow(24), "");
  EXPECT_FALSE(t.m().file.fcb.handle);
}

TEST(LoadFileCommand, DrivesNameTheirDirectoriesAndAnUnmappedDriveHasNoFiles) {
  TestMachine t;
  TempDir b;
  {
    std::ofstream out(b.path() / "ROM.BIN", std::ios::binary);
    out << "\x01\x02\x03";
  }
  // A decoy of the same name in the default directory: if the drive letter were dropped, AA would
  // land in the buffer instead of 1, 2, 3.
  t.writeFile("ROM.BIN", Bytes{0xAA});
  // Only B is mapped. The name on drive C must fail with a bell and a new prompt, and must not
  // fall back to the default directory.
  PosixFileSystem files(t.dir.path(), {{'B', b.path()}});
  const auto onFiles = t.makeMachine(files);
  Machine& m = *onFiles;
  m.deviceBuffer.fill(0);
  t.type(
      "B\r"
      "0\r"
      "c:ROM.BIN\r"
      "b:ROM.BIN\r");
  // The command is called directly on the second machine and not through t.run, so running out of
  // keys arrives here as a ProgramEnd exception.
  try {
    LoadFileCommand(m);
  } catch (const ProgramEnd&) {
    FAIL() << "the keys ran out";
  }
  EXPECT_EQ(m.deviceBuffer[0], 1);
  EXPECT_EQ(m.deviceBuffer[2], 3);
  EXPECT_EQ(m.screen.bells(), 1u) << "one File not found, for drive C";
}

// ---- Save ------------------------------------------------------------------------------

TEST(SaveFileCommand, SavesTheBlockAndPushesTheScreenDownForTheName) {
  TestMachine t;
  FillBuffer(t.m());
  const DeviceBuffer before = t.m().deviceBuffer;
  // Save has one prompt more than load. Its file name takes row 3, so what stood on rows 3 and 4
  // must move down to rows 4 and 5.
  PutText(t.m(), "rule on row 3", 3, 0, kAttrNormal);
  PutText(t.m(), "menu on row 4", 4, 0, kAttrNormal);
  PutOldMessage(t.m());
  // The format field ends up with the letter typed last, so B replaces the m before Enter is
  // pressed.
  t.type(
      "mB\r"
      "ff00\r"
      "200\r"
      "Out.Bin\r");
  ASSERT_FALSE(t.run(SaveFileCommand)) << t.picture();

  // A length of 200 from FF00 would run past FFFF, so just the 0100 bytes up to the buffer end are
  // written. The prompt on row 2 still shows the 200 that was typed.
  EXPECT_EQ(t.readFile("Out.Bin"), Bytes(before.begin() + 0xFF00, before.end()));
  EXPECT_EQ(t.trimmedRow(0), "        SELECT DATA FORMAT: B");
  EXPECT_EQ(t.trimmedRow(1), kAt15 + "BUFFER ADDRESS :ff00");
  EXPECT_EQ(t.trimmedRow(2), kAt15 + "LENGTH :200");
  EXPECT_EQ(t.trimmedRow(3), kAt15 + "FILE NAME :Out.Bin");
  EXPECT_EQ(t.trimmedRow(4), "rule on row 3");
  EXPECT_EQ(t.trimmedRow(5), "menu on row 4");
  EXPECT_EQ(t.trimmedRow(23), "") << "the address field cleared the message area";
  EXPECT_EQ(t.trimmedRow(24), "");
  EXPECT_TRUE(t.m().deviceBuffer == before);
}

TEST(SaveFileCommand, ALengthOfZeroSavesTheWholeBufferFromTheAddressOn) {
  TestMachine t;
  FillBuffer(t.m());
  t.type(
      "B\r"
      "8000\r"
      "0\r"
      "ALL.BIN\r");
  ASSERT_FALSE(t.run(SaveFileCommand));
  const DeviceBuffer& b = t.m().deviceBuffer;
  // The full-length save wraps around: 8000 to FFFF come first in the file, then 0000 to 7FFF,
  // 65536 bytes in all. A 16-bit count cannot hold that number, which is why FullLength carries
  // it.
  Bytes expected(b.begin() + 0x8000, b.end());
  expected.insert(expected.end(), b.begin(), b.begin() + 0x8000);
  EXPECT_EQ(t.readFile("ALL.BIN"), expected);
  EXPECT_TRUE(t.m().transfer.FullLength);
}

TEST(SaveFileCommand, AnExistingFileOfAnotherCaseIsOverwrittenToTheNewLength) {
  TestMachine t;
  FillBuffer(t.m());
  t.writeFile("ROM.BIN", Bytes(3000, 0x55));
  t.type(
      "B\r"
      "10\r"
      "12C\r"
      "rom.bin\r");
  ASSERT_FALSE(t.run(SaveFileCommand));
  // Length 12C is 300 bytes, from 0010 up to but not including 013C. The old file had 3000 bytes,
  // so a save that merely wrote over its start would leave a tail of 55 behind.
  EXPECT_EQ(t.readFile("ROM.BIN"),
            Bytes(t.m().deviceBuffer.begin() + 0x10, t.m().deviceBuffer.begin() + 0x13C));
  EXPECT_FALSE(t.fileExists("rom.bin"));
}

TEST(SaveFileCommand, AFileThatCanNeitherBeOpenedNorCreatedIsDiskFull) {
  TestMachine t;
  PutOldMessage(t.m());
  // Drive Q has no directory, so both opening and creating the file fail.
  t.type(
      "B\r"
      "0\r"
      "10\r"
      "Q:X.BIN\r");
  ASSERT_FALSE(t.run(SaveFileCommand));
  EXPECT_EQ(t.trimmedRow(23), kAt20 + "Disk full !!");
  EXPECT_EQ(t.trimmedRow(24), "");
  EXPECT_EQ(t.m().screen.bells(), 1u);
}

TEST(SaveFileCommand, AWriteFailureEndsTheSaveAndLeavesTheOldFile) {
  const struct {
    WriteResult result;
    std::string message;
  } cases[] = {{WriteResult::DiskFull, "Disk full !!"},
               {WriteResult::Failure, "Disk write error !!"}};
  for (const auto& c : cases) {
    TestMachine t;
    FillBuffer(t.m());
    const DeviceBuffer before = t.m().deviceBuffer;
    t.writeFile("PART.BIN", Bytes(0x3000, 0x5A));
    // The failure is set up in the file layer before the command runs. The block of 1000h bytes is
    // shorter than the old file of 3000h, so a partial or cut file would differ from the old one.
    t.files.failWrite(3, c.result);
    t.type(
        "B\r"
        "100\r"
        "1000\r"
        "PART.BIN\r");
    ASSERT_FALSE(t.run(SaveFileCommand));
    EXPECT_EQ(t.trimmedRow(23), kAt20 + c.message);
    // Length and content are both those of the old file: nothing written before the failure may
    // show under this name.
    EXPECT_EQ(t.readFile("PART.BIN"), Bytes(0x3000, 0x5A));
    EXPECT_TRUE(t.m().deviceBuffer == before);
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(SaveBlock, CutsABlockAtTheBufferEnd) {
  // A block that passes the buffer end is cut to 10000h less its address: FF00 leaves 0100, 8001
  // leaves 7FFF and FFFF leaves 1. 8000 plus 8000 ends exactly at the buffer end and stays whole.
  // A count of 0 means the full buffer, so it stays 0 and sets FullLength.
  const struct {
    std::uint16_t address, count;
    std::uint16_t settled;
    bool full;
  } cases[] = {{0xFF00, 0x0200, 0x0100, false}, {0x8000, 0x8000, 0x8000, false},
               {0x8001, 0x8000, 0x7FFF, false}, {0x1234, 0x0000, 0x0000, true},
               {0xFFFF, 0xFFFF, 0x0001, false}, {0x0000, 0xFFFF, 0xFFFF, false}};
  for (const auto& c : cases) {
    TestMachine t;
    Machine& m = t.m();
    // SaveBlock runs here without the prompts, so the name, the format, the address and the count
    // must be put in place by hand first.
    SetFcbName(m, "X.BIN");
    m.file.FormatChoice = FindFormat(BufferFormats(), 'B');
    m.transfer.TargetAddress = c.address;
    m.transfer.RemainingCount = c.count;
    // The flag starts as the opposite of the expected value, so a SaveBlock that left it alone
    // would fail in every case.
    m.transfer.FullLength = !c.full;  // whatever an earlier command left
    SaveBlock(m);
    EXPECT_EQ(m.transfer.FullLength, c.full) << c.address << "/" << c.count;
    EXPECT_EQ(m.transfer.RemainingCount, c.settled) << c.address << "/" << c.count;
    EXPECT_EQ(t.readFile("X.BIN").size(), c.full ? 65536u : c.settled);
  }
}

// ---- Cancelling ------------------------------------------------------------------------

TEST(FileCommands, EscAtAnyPromptEndsWithTheMessageAreaBlankAndNothingChanged) {
  // The keys stop at each prompt in turn, with an empty field and with a partly or fully typed
  // one. The case with NONE cancels after a file was not found, so that message has to go as well.
  const struct {
    bool load;
    std::string keys;
  } cases[] = {
      {true, "\x1b"},
      {true, "B\x1b"},
      {true, "B\r\x1b"},
      {true, "B\r12\x1b"},
      {true, "B\r0\r\x1b"},
      {true, "B\r0\rDATA\x1b"},
      {true, "B\r0\rNONE\rDATA\x1b"},
      {false, "\x1b"},
      {false, "I\r\x1b"},
      {false, "B\r10\x1b"},
      {false, "B\r0\r\x1b"},
      {false, "B\r0\r100\x1b"},
      {false, "B\r0\r100\rDATA\x1b"},
  };
  for (const auto& c : cases) {
    TestMachine t;
    FillBuffer(t.m());
    const DeviceBuffer before = t.m().deviceBuffer;
    // DATA exists, so a name that took effect on Esc would be noticed: the load would change the
    // buffer, and the save would overwrite these ten bytes.
    t.writeFile("DATA", Bytes(10, 0x42));
    PutOldMessage(t.m());
    t.type(c.keys);
    ASSERT_FALSE(t.run(c.load ? LoadFileCommand : SaveFileCommand)) << c.keys;
    EXPECT_EQ(t.trimmedRow(23), "") << c.keys;
    EXPECT_EQ(t.trimmedRow(24), "") << c.keys;
    EXPECT_TRUE(t.m().deviceBuffer == before) << c.keys;
    EXPECT_EQ(t.readFile("DATA"), Bytes(10, 0x42)) << c.keys;
    EXPECT_FALSE(t.m().file.fcb.handle) << c.keys;
  }
}

}  // namespace
}  // namespace kv
