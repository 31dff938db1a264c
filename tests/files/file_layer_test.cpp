// The shared file prompts and the character reader: which keys the file-name entry takes and
// what it makes of them, the three format menus, and the status codes of ReadNextChar.
#include "files/file_layer.hpp"
#include "buffer/formats.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "platform/terminal/terminal_signals.hpp"
#include "support/test_machine.hpp"
#include "testkit/format_tables.hpp"

namespace kv {
namespace {

using test::TestMachine;

std::string Name(const Machine& m) {
  return std::string(m.file.fcb.name.data(), 8);
}
std::string Extension(const Machine& m) {
  return std::string(m.file.fcb.extension.data(), 3);
}

// ---- File-name entry -------------------------------------------------------------------

struct NameCase {
  std::string keys;  // up to and including the final Enter
  int drive;
  std::string name;  // 8 characters
  std::string extension;
  std::string echo;  // what stands behind "FILE NAME :"
};

const std::string kUp{keys::Up};
const std::string kF1{"\0\x3b", 2};
const std::string kAltC{"\0\x2e", 2};  // the scan code is a "."
const std::string kAltD{"\0\x20", 2};  // ... and a blank

const NameCase kNameCases[] = {
    {"B:TEST.HEX\r", 2, "TEST    ", "HEX", "B:TEST.HEX"},
    {"rom\r", 0, "rom     ", "   ", "rom"},
    {"MiXeD.Ab\r", 0, "MiXeD   ", "Ab ", "MiXeD.Ab"},
    {"a:x\r", 1, "x       ", "   ", "a:x"},
    {"Z:X\r", 26, "X       ", "   ", "Z:X"},
    {"f:X\r", 6, "X       ", "   ", "f:X"},
    // The colon: only as the second character, behind a letter.
    {":AB\r", 0, "AB      ", "   ", "AB"},
    {"1:AB\r", 0, "1AB     ", "   ", "1AB"},
    {"AB:C\r", 0, "ABC     ", "   ", "ABC"},
    {"A:B:C\r", 1, "BC      ", "   ", "A:BC"},
    // The dot: once, behind at least one name character.
    {".AB\r", 0, "AB      ", "   ", "AB"},
    {"B:.X\r", 2, "X       ", "   ", "B:X"},
    {"A.B.C\r", 0, "A       ", "BC ", "A.BC"},
    {"NAME.\r", 0, "NAME    ", "   ", "NAME."},
    // Eight name characters, three extension characters; a drive gives the name its eight again.
    {"ABCDEFGHI\r", 0, "ABCDEFGH", "   ", "ABCDEFGH"},
    {"A.BCDE\r", 0, "A       ", "BCD", "A.BCD"},
    {"b:abcdefghij.klmn\r", 2, "abcdefgh", "klm", "b:abcdefgh.klm"},
    {"ABCDEFGH:\r", 0, "ABCDEFGH", "   ", "ABCDEFGH"},
    // Backspace takes back one column at a time: a character, the dot, the colon.
    {"AB\bC\r", 0, "AC      ", "   ", "AC"},
    {"B:\bC\r", 0, "BC      ", "   ", "BC"},
    {"B:\b:X\r", 2, "X       ", "   ", "B:X"},
    {"AB.\bC\r", 0, "ABC     ", "   ", "ABC"},
    {"ABCDEFGH.\bI.X\r", 0, "ABCDEFGH", "X  ", "ABCDEFGH.X"},
    {"AB.CD\b\b\b.E\r", 0, "AB      ", "E  ", "AB.E"},
    {"\b\bA\r", 0, "A       ", "   ", "A"},
    // Enter on an empty entry, blanks, extended keys (both of their characters) and any other
    // character are ignored.
    {"\r\rA\r", 0, "A       ", "   ", "A"},
    {"A B\r", 0, "AB      ", "   ", "AB"},
    {"A" + kUp + "B" + kF1 + "\r", 0, "AB      ", "   ", "AB"},
    {"A" + kAltC + "B" + kAltD + "\r", 0, "AB      ", "   ", "AB"},
    {"A-B_C\\D/E*?\xE9\r", 0, "ABCDE   ", "   ", "ABCDE"},
    {"X\b\r\bY\r", 0, "Y       ", "   ", "Y"},
};

TEST(FileNamePrompt, KeySequences) {
  for (const NameCase& c : kNameCases) {
    TestMachine t;
    t.type(c.keys);
    bool done = false;
    ASSERT_FALSE(t.run([&](Machine& m) {
      SetCursor(m, 2, 15);
      done = FileNamePrompt(m);
    })) << "the keys ran out: "
        << c.keys;
    EXPECT_TRUE(done) << c.keys;
    EXPECT_EQ(t.m().file.fcb.drive, c.drive) << c.keys;
    EXPECT_EQ(Name(t.m()), c.name) << c.keys;
    EXPECT_EQ(Extension(t.m()), c.extension) << c.keys;
    EXPECT_EQ(t.trimmedRow(2), std::string(15, ' ') + "FILE NAME :" + c.echo) << c.keys;
    EXPECT_TRUE(t.terminal.scriptDone()) << c.keys;
  }
}

// A name pasted, or typed faster than the program looks, arrives in one burst: all of it is
// taken, not only its first character.
TEST(FileNamePrompt, ANameInOneBurstLandsWhole) {
  TestMachine t;
  t.terminal.typeAfter(std::chrono::milliseconds(1), "IMG1.HEX\r");
  bool done = false;
  ASSERT_FALSE(t.run([&](Machine& m) { done = FileNamePrompt(m); })) << t.picture(0, 2);
  EXPECT_TRUE(done);
  EXPECT_EQ(Name(t.m()), "IMG1    ");
  EXPECT_EQ(Extension(t.m()), "HEX");
}

TEST(FileNamePrompt, EscCancelsWithTheFileRecordBlank) {
  for (std::string keys : {"\x1b", "AB\x1b", "B:X.Y\x1b"}) {
    TestMachine t;
    SetFcbName(t.m(), "OLD.BIN");
    t.type(keys);
    bool done = true;
    ASSERT_FALSE(t.run([&](Machine& m) { done = FileNamePrompt(m); }));
    EXPECT_FALSE(done) << keys;
    EXPECT_EQ(Name(t.m()), "        ") << keys;
    EXPECT_EQ(Extension(t.m()), "   ") << keys;
  }
}

TEST(FileNamePrompt, TheFirstKeyWipesANameLeftFromAnEarlierAttempt) {
  TestMachine t;
  PutText(t.m(), "FILE NAME :OLDNAME.BIN   more text", 2, 15, kAttrNormal);
  t.type("NEW");
  // The old name stays until the first key; the keys run out on the fourth read.
  EXPECT_TRUE(t.run([](Machine& m) {
    SetCursor(m, 2, 15);
    FileNamePrompt(m);
  }));
  EXPECT_EQ(t.trimmedRow(2), std::string(15, ' ') + "FILE NAME :NEW");
  EXPECT_EQ(t.cursor(), (CursorPos{2, 29}));

  // After Backspace has taken everything back the next key wipes the row again.
  TestMachine u;
  PutText(u.m(), "junk behind", 2, 40, kAttrNormal);
  u.type("AB\b\bC\r");
  u.run([](Machine& m) {
    SetCursor(m, 2, 15);
    FileNamePrompt(m);
  });
  EXPECT_EQ(u.trimmedRow(2), std::string(15, ' ') + "FILE NAME :C");
}

// ---- Format menu -----------------------------------------------------------------------

const std::string kIndent(36, ' ');
const std::string kHeading = "        SELECT DATA FORMAT:";

struct MenuCase {
  int workMode;
  FileAction action;
  std::string keys;
  char choice;  // 0: cancelled
};

const MenuCase kMenuCases[] = {
    {0, FileAction::Load, "m\r", 'M'},
    {0, FileAction::Load, "I\r", 'I'},
    {0, FileAction::Load, "b\r", 'B'},
    {0, FileAction::Load, "\rxj1 b\r", 'B'},
    {0, FileAction::Load, "IB\r", 'I'},  // a second letter waits for Backspace
    {0, FileAction::Load, "I\bM\r", 'M'},
    {0, FileAction::Load, "\b\bI\r", 'I'},
    {0, FileAction::Save, "mMb\r", 'B'},  // no Motorola HEX for a save
    {0, FileAction::Save, "i\r", 'I'},
    {0, FileAction::Save, "jhI\r", 'I'},
    {1, FileAction::Load, "mj\r", 'J'},
    {1, FileAction::Save, "h\r", 'H'},
    {1, FileAction::Load, "I\r", 'I'},
    {1, FileAction::Save, "B\r", 'B'},
    {0, FileAction::Load, "\x1b", 0},
    {0, FileAction::Load, "M\x1b", 0},
    {1, FileAction::Save, "\x1b", 0},
    {0, FileAction::Load, {"\0\x49\r", 3}, 'I'},  // PgUp's scan code is the code of "I"
};

TEST(FormatMenu, KeysByModeAndAction) {
  for (const MenuCase& c : kMenuCases) {
    TestMachine t;
    PutText(t.m(), "prompt rows", 1, 0, kAttrNormal);
    PutText(t.m(), "old", 2, 0, kAttrNormal);
    t.type(c.keys);
    bool picked = false;
    const std::string label = std::to_string(c.workMode) + " " + c.keys;
    const FormatTable formats = test::MenuFormatsOf(c.workMode);
    ASSERT_FALSE(t.run([&](Machine& m) { picked = FormatMenu(m, formats, c.action); })) << label;
    EXPECT_EQ(picked, c.choice != 0) << label;
    if (picked) {
      EXPECT_EQ(test::ChosenLetter(t.m()), c.choice) << label;
      EXPECT_EQ(t.m().file.FormatChoice, FindFormat(formats, c.choice)) << label;
      EXPECT_EQ(t.trimmedRow(0), kHeading + " " + c.choice) << label;
    }
    EXPECT_EQ(t.trimmedRow(1), "") << label;
    EXPECT_EQ(t.trimmedRow(2), "") << label;
  }
}

TEST(FormatMenu, ShowsTheChoicesOfTheModeAndWaitsBehindTheColon) {
  const struct {
    int workMode;
    FileAction action;
    std::string second, third;
  } cases[] = {
      {0, FileAction::Load, "I: INTEL HEX     B: BINARY", "M: MOTOROLA HEX"},
      {0, FileAction::Save, "I: INTEL HEX", "B: BINARY"},
      {1, FileAction::Load, "I: INTEL HEX     H: HEX", "J: JEDEC         B: BINARY"},
      {1, FileAction::Save, "I: INTEL HEX     H: HEX", "J: JEDEC         B: BINARY"},
  };
  for (const auto& c : cases) {
    TestMachine t;
    PutText(t.m(), "something on row 0 that is longer than the heading", 0, 0, kAttrNormal);
    const FormatTable formats = test::MenuFormatsOf(c.workMode);
    // No keys: it waits.
    EXPECT_TRUE(t.run([&](Machine& m) { FormatMenu(m, formats, c.action); }));
    EXPECT_EQ(t.trimmedRow(0), kHeading) << c.second;
    EXPECT_EQ(t.trimmedRow(1), kIndent + c.second);
    EXPECT_EQ(t.trimmedRow(2), kIndent + c.third);
    EXPECT_EQ(t.cursor(), (CursorPos{0, 28}));
    EXPECT_EQ(t.m().file.FormatChoice, nullptr);
  }
}

TEST(FormatMenu, BackspaceBlanksThePickedLetter) {
  TestMachine t;
  t.type("B\b");
  EXPECT_TRUE(t.run([](Machine& m) { FormatMenu(m, BufferFormats(), FileAction::Load); }));
  EXPECT_EQ(t.trimmedRow(0), kHeading);
  EXPECT_EQ(t.cursor(), (CursorPos{0, 28}));
  EXPECT_EQ(t.m().file.FormatChoice, nullptr);
}

// ---- Character reader ------------------------------------------------------------------

std::vector<NextChar> ReadAll(Machine& m) {
  std::vector<NextChar> out;
  for (;;) {
    out.push_back(ReadNextChar(m));
    if (out.back().status != ReadStatus::Char || out.size() > 100000) return out;
  }
}

TEST(ReadNextChar, DeliversWholeRecordsWithTheZeroFillAndThenTheEnd) {
  const struct {
    std::size_t size;
    std::size_t delivered;  // characters before the end
  } cases[] = {{1, 256}, {255, 256}, {256, 256}, {300, 512}, {512, 512}, {0, 0}};
  for (const auto& c : cases) {
    TestMachine t;
    std::vector<std::uint8_t> bytes(c.size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    t.writeFile("T.TXT", bytes);
    SetFcbName(t.m(), "T.TXT");
    ASSERT_TRUE(OpenFile(t.m()));
    EXPECT_EQ(t.m().file.readPosition, 256u) << "the first call reads the first record";
    const auto got = ReadAll(t.m());
    ASSERT_EQ(got.size(), c.delivered + 1) << c.size;
    EXPECT_EQ(got.back().status, ReadStatus::EndOfFile) << c.size;
    EXPECT_EQ(static_cast<int>(got.back().status), 1);
    for (std::size_t i = 0; i < c.delivered; ++i) {
      EXPECT_EQ(got[i].status, ReadStatus::Char);
      EXPECT_EQ(got[i].ch, i < c.size ? bytes[i] : 0) << c.size << " at " << i;
    }
    CloseReadFile(t.m());
  }
}

// A file whose second record cannot be read.
class FailingFile final : public HostFile {
 public:
  std::uint32_t size() const override { return 1000; }
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    if (record > 0) return ReadResult::Failure;
    std::fill(dest.begin(), dest.end(), 'x');
    return ReadResult::Full;
  }
  WriteResult writeRecord(std::uint32_t, std::span<const std::uint8_t>) override {
    return WriteResult::Failure;
  }
  WriteResult close(std::uint32_t) override { return WriteResult::Ok; }
  void closeUnchanged() override {}
  void discard() override {}
};

TEST(ReadNextChar, AFailedReadIsStatusTwo) {
  TestMachine t;
  FileControlBlock& fcb = t.m().file.fcb;
  fcb.handle = std::make_unique<FailingFile>();
  fcb.recordSize = 256;
  fcb.currentRecord = 0;
  t.m().file.readPosition = 256;
  const auto got = ReadAll(t.m());
  ASSERT_EQ(got.size(), 257u);
  EXPECT_EQ(got[255].ch, 'x');
  EXPECT_EQ(static_cast<int>(got.back().status), 2);
  EXPECT_EQ(ReadNextChar(t.m()).status, ReadStatus::Failure) << "and stays failed";
}

// ---- Termination signals ---------------------------------------------------------------

// SIGTERM or SIGHUP ends the program at the next record read or written, as it does at a wait:
// a load of a huge file does not read on to its end first, and a save that is cut off leaves
// the old file as it was.
TEST(FileRecords, ATerminationSignalEndsTheProgramAtTheNextRecord) {
  auto signals = TerminalSignals::install();
  ASSERT_TRUE(signals);
  TestMachine t;
  t.terminal.watchEndSignals(signals.get());
  Machine& m = t.m();

  // A load of 4 GiB (a sparse file, nothing on the disk), SIGTERM from another thread.
  constexpr off_t kHuge = off_t{1} << 32;
  { std::ofstream(t.dir.path() / "BIG.HEX"); }
  ASSERT_EQ(::truncate((t.dir.path() / "BIG.HEX").c_str(), kHuge), 0);
  SetFcbName(m, "BIG.HEX");
  ASSERT_TRUE(OpenFile(m));
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(::getpid(), SIGTERM);
  });
  const auto loaded = t.run([](Machine& machine) {
    while (ReadNextChar(machine).status == ReadStatus::Char) {
    }
  });
  sender.join();
  EXPECT_EQ(loaded, 128 + SIGTERM);
  EXPECT_LT(m.file.fcb.currentRecord, kHuge / 256 / 8) << "read on long after the signal";
  EXPECT_FALSE(m.file.fcb.handle) << "the file is given up";

  // A save of 64 KiB over an old file, SIGHUP at its 100th record.
  const std::vector<std::uint8_t> old(70000, 0x55);
  t.writeFile("ROM.BIN", old);
  SetFcbName(m, "ROM.BIN");
  ASSERT_TRUE(CreateFile(m));
  const auto saved = t.run([](Machine& machine) {
    std::fill(machine.file.transferArea.begin(), machine.file.transferArea.end(), 0xAA);
    for (int record = 0; record < 256; ++record) {
      if (record == 100) ::raise(SIGHUP);
      ASSERT_EQ(WriteRecord(machine), WriteResult::Ok);
    }
    FinishWrittenFile(machine);
  });
  EXPECT_EQ(saved, 128 + SIGHUP);
  EXPECT_EQ(m.file.fcb.currentRecord, 100u);
  EXPECT_FALSE(m.file.fcb.handle) << "the file is given up";
  EXPECT_EQ(t.readFile("ROM.BIN"), old);
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(t.dir.path()))
    entries.push_back(e.path().filename().string());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"BIG.HEX", "ROM.BIN"})) << "nothing left beside";
}

// ---- Names in the file record ----------------------------------------------------------

TEST(FcbFileName, IsTheNameAsTypedWithTheExtensionBehindADot) {
  TestMachine t;
  for (std::string name : {"A", "ROM.HEX", "abcdefgh.xyz", "Mixed.B"}) {
    SetFcbName(t.m(), name);
    EXPECT_EQ(FcbFileName(t.m()), name);
  }
  SetFcbName(t.m(), "NAME.");
  EXPECT_EQ(FcbFileName(t.m()), "NAME");
}

}  // namespace
}  // namespace kv
