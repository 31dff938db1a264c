// DEFAULT.SYS: the file image, loading with every kind of bad file, and the "I" command.
#include "shell/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "shell/program.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// Checks the 18-byte settings image as it is converted, loaded and saved. Seventeen bytes of
// fields, with words stored low byte first, are followed by their sum modulo 256. LoadSettings
// takes a valid file whole and otherwise sets the defaults but keeps the port that was already
// found. SaveDefaults asks before it replaces an existing file and also puts the new checksum into
// the live settings. Each test works on files in the directory of its own TestMachine, and a
// second machine plays the restart.
const std::vector<std::uint8_t> kDefaultsOnCom1 = {0x00, 0x08, 0x00, 0x0A, 0x02, 0x00,
                                                   0x00, 0x00, 0x40, 0x00, 0x00, 0x01,
                                                   0x01, 0x19, 0x03, 0x01, 0x01, 0x74};

// Sums bytes 0 to 16 in eight bits, so the total wraps, and stores it in byte 17, whatever that
// held before. Input shorter than 18 bytes comes back unchanged.
std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size() && i < 17; ++i) sum += bytes[i];
  if (bytes.size() >= 18) bytes[17] = sum;
  return bytes;
}

TEST(SettingsBlock, DefaultsAreStoredAsTheKnownBytes) {
  SettingsBlock s;
  auto bytes = s.bytes();
  // The default fields add up to 116, which is the 0x74 at the end of the expected bytes.
  bytes[17] = SettingsSum(bytes);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kDefaultsOnCom1);
  EXPECT_EQ(SettingsBlock::fromBytes(bytes).bytes(), bytes);
}

TEST(LoadSettings, AValidFileIsTakenWholeWithoutRangeChecks) {
  TestMachine t;
  // Values such as type 200 and baud index 254 must come through unaltered. The pair 0x34, 0x12 is
  // the word 0x1234, low byte first.
  const auto file = withChecksum({0x01, 0xC8, 0x03, 0xFE, 0x05, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A,
                                  0x00, 0xFF, 0x63, 0x09, 0x00, 0x07, 0x00});
  t.writeFile("DEFAULT.SYS", file);
  // Differs from the 3 in the file, so the check below shows that a valid file overrides the port
  // set before loading.
  t.m().settings.ComPort = 0;
  LoadSettings(t.m());
  const auto& s = t.m().settings;
  EXPECT_EQ(s.WorkMode, 1);
  EXPECT_EQ(s.EpromType, 200);
  EXPECT_EQ(s.ComPort, 3);
  EXPECT_EQ(s.BaudIndex, 254);
  EXPECT_EQ(s.Algorithm, 5);
  EXPECT_EQ(s.DeviceAddress, 0x1234);
  EXPECT_EQ(s.DeviceLength, 0x5678);
  EXPECT_EQ(s.BufferAddress, 0x9ABC);
  EXPECT_EQ(s.UserTimeUnit, 0);
  EXPECT_EQ(s.UserPulseWidth, 255);
  EXPECT_EQ(s.UserRetryCount, 99);
  EXPECT_EQ(s.UserLastPulseWidth, 9);
  EXPECT_EQ(s.PalType, 0);
  EXPECT_EQ(s.PalBrand, 7);
  EXPECT_EQ(t.readFile("DEFAULT.SYS"), file);  // only read
}

TEST(LoadSettings, EveryKindOfBadFileGivesTheDefaultsAndKeepsTheScannedPort) {
  auto wrongSum = kDefaultsOnCom1;
  // Flips a single bit of the checksum and leaves the fields intact, so nothing but the sum can
  // cause the refusal.
  wrongSum[17] ^= 1;
  auto longer = kDefaultsOnCom1;
  longer.push_back(0);
  // 65554 is 65536 + 18: a length cut to 16 bits would look like 18, and zero bytes have a
  // matching sum of 0. Only the full length shows that this file is bad.
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"17 bytes", std::vector<std::uint8_t>(kDefaultsOnCom1.begin(), kDefaultsOnCom1.end() - 1)},
      {"19 bytes", longer},
      {"empty", {}},
      {"wrong checksum", wrongSum},
      {"65554 bytes", std::vector<std::uint8_t>(65536 + 18, 0)},
  };
  for (const auto& [what, bytes] : cases) {
    TestMachine t;
    t.writeFile("DEFAULT.SYS", bytes);
    t.m().settings.ComPort = 1;  // what the scan found
    // The type and the last address are set to values that the defaults must replace, while the
    // port above must survive.
    t.m().settings.EpromType = 3;
    t.m().LastAddress = 0x0FFF;
    LoadSettings(t.m());
    SettingsBlock expected;
    expected.ComPort = 1;
    EXPECT_EQ(t.m().settings, expected) << what;
    // The default device address 0 and length 0x4000 put the last address at 0x3FFF.
    EXPECT_EQ(t.m().LastAddress, 0x3FFF) << what;
  }
}

TEST(LoadSettings, MissingFileOrADirectoryGivesTheDefaults) {
  TestMachine t;
  t.m().settings.PalType = 9;
  LoadSettings(t.m());
  EXPECT_EQ(t.m().settings.PalType, 1);
  TestMachine d;
  // The name exists here but cannot be read as a file, which must count the same as a missing one.
  std::filesystem::create_directory(d.dir.path() / "DEFAULT.SYS");
  d.m().settings.PalType = 9;
  LoadSettings(d.m());
  EXPECT_EQ(d.m().settings.PalType, 1);
}

TEST(LoadSettings, NameIsFoundIgnoringCase) {
  TestMachine t;
  auto file = kDefaultsOnCom1;
  // 12 differs from the default type 8, so the result tells a loaded file from a fallback. The
  // change also makes a new checksum necessary.
  file[1] = 12;
  t.writeFile("default.sys", withChecksum(file));
  LoadSettings(t.m());
  EXPECT_EQ(t.m().settings.EpromType, 12);
}

TEST(SaveDefaults, CreatesTheFileWithoutAskingAndAWrappingChecksum) {
  TestMachine t;
  // This value and the pulse width below already make 240 + 192 = 432, more than one byte can
  // hold.
  t.m().settings.EpromType = 0xF0;  // bytes add up to more than 255
  t.m().settings.UserPulseWidth = 0xC0;
  // A false result means that the command ran to its end. If it were still waiting for a key, run
  // would give kScriptEndStatus.
  ASSERT_FALSE(t.run(SaveDefaults));
  const auto file = t.readFile("DEFAULT.SYS");
  ASSERT_EQ(file.size(), 18u);
  unsigned sum = 0;
  for (int i = 0; i < 17; ++i) sum += file[static_cast<std::size_t>(i)];
  EXPECT_GT(sum, 255u);
  EXPECT_EQ(file[17], sum % 256);
  EXPECT_EQ(t.m().settings.SettingsChecksum, sum % 256);
  EXPECT_EQ(t.trimmedRow(23), "");
}

TEST(SaveDefaults, AsksBeforeReplacingAndWritesOnlyAfterYes) {
  TestMachine t;
  t.writeFile("DEFAULT.SYS", kDefaultsOnCom1);
  t.m().settings.BaudIndex = 3;
  t.type("N");
  ASSERT_FALSE(t.run(SaveDefaults));
  EXPECT_EQ(t.readFile("DEFAULT.SYS"), kDefaultsOnCom1);
  EXPECT_EQ(t.trimmedRow(23), "");

  t.type("Y");
  ASSERT_EQ(t.run(SaveDefaults), kScriptEndStatus);  // waiting for Enter after the Y
  EXPECT_EQ(t.row(23).substr(20, 25), "REPLACE DEFAULTS (Y/N) ?Y");
  EXPECT_EQ(t.readFile("DEFAULT.SYS"), kDefaultsOnCom1);

  // The run before ended inside the question, so this one asks afresh and needs the Y again.
  t.type("Y\r");
  ASSERT_FALSE(t.run(SaveDefaults));
  EXPECT_EQ(t.readFile("DEFAULT.SYS")[3], 3);
  EXPECT_EQ(t.trimmedRow(23), "");
}

// The settings are written over the first 18 bytes; a longer file keeps its length and the
// bytes after them (and so stays a file that start-up does not take), and the file stays the
// same file under each of its names.
TEST(SaveDefaults, ALongerFileKeepsItsLengthAndTheBytesAfterTheSettings) {
  TestMachine t;
  t.writeFile("DEFAULT.SYS", std::vector<std::uint8_t>(40, 0xAA));
  // The second name shows whether the save writes into the existing file. Creating a new file and
  // renaming it into place would leave the old bytes under SAVED.SYS.
  std::filesystem::create_hard_link(t.dir.path() / "DEFAULT.SYS", t.dir.path() / "SAVED.SYS");
  t.m().settings.EpromType = 12;
  t.type("Y\r");
  ASSERT_FALSE(t.run(SaveDefaults));
  EXPECT_EQ(t.trimmedRow(23), "");
  // Taken after the save, so the image already contains the checksum that SaveDefaults stored in
  // the settings.
  auto image = t.m().settings.bytes();
  std::vector<std::uint8_t> expected(40, 0xAA);
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(t.readFile("DEFAULT.SYS"), expected);
  EXPECT_EQ(t.readFile("SAVED.SYS"), expected);
  EXPECT_EQ(t.m().settings.SettingsChecksum, expected[17]);
}

TEST(SaveDefaults, RestartRestoresEveryField) {
  TestMachine t;
  SettingsBlock& s = t.m().settings;
  // Each field differs from its default, so one that was not saved or not loaded would show up.
  s = SettingsBlock::fromBytes(std::array<std::uint8_t, 18>{1, 18, 1, 4, 3, 0x00, 0x10, 0x00, 0x20,
                                                            0x00, 0x30, 0, 7, 50, 5, 30, 2, 0});
  // A copy is needed because s refers to the live settings, whose checksum the save changes.
  const SettingsBlock before = s;
  ASSERT_FALSE(t.run(SaveDefaults));
  TestMachine next;
  std::filesystem::copy_file(t.dir.path() / "DEFAULT.SYS", next.dir.path() / "DEFAULT.SYS");
  LoadSettings(next.m());
  SettingsBlock expected = before;
  expected.SettingsChecksum = t.m().settings.SettingsChecksum;
  EXPECT_EQ(next.m().settings, expected);
}

TEST(SaveDefaults, CreationFailureIsADiskFull) {
  TestMachine t;
  // Without write permission on the directory no new file can be created in it.
  std::filesystem::permissions(
      t.dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() == 0) {
    // root ignores directory permissions; a missing directory refuses the creation instead
    std::filesystem::permissions(t.dir.path(), std::filesystem::perms::owner_all);
    std::filesystem::remove_all(t.dir.path());
  }
  ASSERT_FALSE(t.run(SaveDefaults));
  EXPECT_EQ(t.row(23).substr(20, 12), "Disk full !!");
  EXPECT_EQ(t.m().screen.bells(), 1u);
  // Makes the directory again if the root branch removed it. The next line gives back the write
  // permission, without which its contents could not be deleted.
  std::filesystem::create_directories(t.dir.path());
  std::filesystem::permissions(t.dir.path(), std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(SaveDefaults, WriteFailuresAreToldApart) {
  const std::vector<std::pair<WriteResult, std::string>> cases = {
      {WriteResult::DiskFull, "Disk full !!"}, {WriteResult::Failure, "Disk write error !!"}};
  for (const auto& [result, message] : cases) {
    test::TestMachine t;
    // Here the directory is writable and the write itself fails, so the message has to follow from
    // the write's result.
    t.files.failWrite(1, result);
    ASSERT_FALSE(t.run(SaveDefaults));
    EXPECT_EQ(t.trimmedRow(23).substr(20), message);
    EXPECT_EQ(t.m().screen.bells(), 1u);
    EXPECT_EQ(t.cursor(), (CursorPos{24, 0}));
  }
}

}  // namespace
}  // namespace kv
