// The pattern HEX and Intel HEX files and the PatternDataByte order they share: the order's
// table, the layouts byte for byte, and the readers' rules.
#include "pal/pattern_formats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/pal_fixture.hpp"
#include "testkit/hex_text.hpp"

namespace kv {
namespace {

using namespace test::type;

using test::EnterPal;
using test::MapDifference;
using test::MessageOn;
using test::PalLoadText;
using test::PalSave;
using test::TestMachine;
using test::Text;

// The readers' one message for every refused file, whatever rule it breaks.
const std::string kData = "Data error or format mismatch";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += s;
  return out;
}

// An Intel HEX record with its checksum and line end.
std::string Record(unsigned address, std::uint8_t type, const std::vector<std::uint8_t>& data) {
  return test::IntelRecord(type, static_cast<std::uint16_t>(address), data) + "\r\n";
}

void SetFuse(Machine& m, int p, int i) {
  m.patternMemory[static_cast<std::size_t>(p * m.geometry.bytesPerLine + i / 8)] |=
      static_cast<std::uint8_t>(1 << i % 8);
}

// ---- The PatternDataByte order -------------------------------------------------------------

TEST(PatternDataByte, EachBitIsAFuseOfLinesEightApart) {
  const struct {
    std::uint8_t type;
    int address;
    std::vector<int> lines;  // the product lines of bits 0, 1, ...
    int input;
  } cases[] = {
      {k16L8, 0, {0, 8, 16, 24}, 0},         {k16L8, 31, {0, 8, 16, 24}, 31},
      {k16L8, 32, {1, 9, 17, 25}, 0},        {k16L8, 256, {32, 40, 48, 56}, 0},
      {k16L8, 511, {39, 47, 55, 63}, 31},    {k20L8, 0, {0, 8, 16, 24, 32}, 0},
      {k20L8, 320, {40, 48, 56, 64, 72}, 0}, {k20L8, 639, {47, 55, 63, 71, 79}, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", address " + std::to_string(c.address));
    TestMachine t;
    EnterPal(t, c.type);
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      // The map is emptied for each line, so the byte read must be exactly that line's bit.
      t.m().patternMemory.fill(0);
      SetFuse(t.m(), c.lines[k], c.input);
      EXPECT_EQ(GetPatternDataByte(t.m(), c.address), 1 << k);
    }
    // Setting the byte sets exactly those fuses and leaves every other bit.
    t.m().patternMemory.fill(0x5A);
    PatternMemory want = t.m().patternMemory;
    // The bits that have a fuse: 0x0F for the four lines of a 16L8, 0x1F for the five of a 20L8.
    // The write below passes 0xFF, and the bits above these must be dropped.
    const auto all = static_cast<std::uint8_t>((1 << c.lines.size()) - 1);
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      auto& byte =
          want[static_cast<std::size_t>(c.lines[k] * t.m().geometry.bytesPerLine + c.input / 8)];
      byte = static_cast<std::uint8_t>(byte | 1 << c.input % 8);
    }
    SetPatternDataByte(t.m(), c.address, 0xFF);
    EXPECT_EQ(MapDifference(t.m().patternMemory, want), "");
    EXPECT_EQ(GetPatternDataByte(t.m(), c.address), all);
  }
}

TEST(PatternDataByte, AddressesPastTheMapReadZeroAndWriteNothing) {
  TestMachine t;
  EnterPal(t, k16L8);
  // With every fuse set, a stray read would give something other than 0, and a stray write of 0
  // would leave a gap in the map.
  t.m().patternMemory.fill(0xFF);
  // 512 addresses of four fuses make up the 2,048 fuses of the map.
  EXPECT_EQ(PatternDataCount(t.m()), 512);
  EXPECT_EQ(GetPatternDataByte(t.m(), 512), 0);
  EXPECT_EQ(GetPatternDataByte(t.m(), -1), 0);
  SetPatternDataByte(t.m(), 512, 0);
  SetPatternDataByte(t.m(), 100000, 0);
  EXPECT_EQ(MapDifference(t.m().patternMemory,
                          [] {
                            PatternMemory all;
                            all.fill(0xFF);
                            return all;
                          }()),
            "");
}

// ---- Layouts -------------------------------------------------------------------------------

TEST(PatternIntelWriter, SixteenL8WithOneBlownFuse) {
  TestMachine t;
  EnterPal(t, k16L8);
  SetFuse(t.m(), 0, 0);
  ASSERT_TRUE(PalSave(t, 'I', "OUT.HEX"));
  std::string want =
      ":20000000"
      "01" +
      Repeat("00", 31) + "DF\r\n";
  want += ":20002000" + Repeat("00", 32) + "C0\r\n";
  // Fourteen empty records, 0040 to 01E0, follow the two spelled out above. Those two are written
  // by hand so that their checksums do not depend on Record: 20 + 01 gives DF, 20 + 20 gives C0.
  for (unsigned a = 0x40; a < 0x200; a += 0x20) want += Record(a, 0, std::vector<std::uint8_t>(32));
  want += ":00000001FF\r\n";
  EXPECT_EQ(Text(t.readFile("OUT.HEX")), want);
  EXPECT_NE(want.find(":200"
                      "1E000"),
            std::string::npos);
}

TEST(PatternIntelWriter, TwentyFourPinLinesCarryFortyBytes) {
  TestMachine t;
  EnterPal(t, k20RS4);
  t.m().patternMemory.fill(0xFF);
  ASSERT_TRUE(PalSave(t, 'I', "OUT.HEX"));
  std::string want;
  // 640 addresses in records of 40 make 16 records, the last at 600, which is 0258 hex. Each byte
  // is 1F because five product lines share an address.
  for (unsigned a = 0; a < 640; a += 40) want += Record(a, 0, std::vector<std::uint8_t>(40, 0x1F));
  want += ":00000001FF\r\n";
  EXPECT_EQ(Text(t.readFile("OUT.HEX")), want);
  EXPECT_NE(want.find(":28025800"), std::string::npos);
}

TEST(PatternHexWriter, TwentyPinLayout) {
  TestMachine t;
  EnterPal(t, k16L8);
  SetFuse(t.m(), 0, 0);
  SetFuse(t.m(), 63, 31);  // address 511, bit 3
  ASSERT_TRUE(PalSave(t, 'H', "OUT.HEX"));
  const std::string rule = '\n' + std::string(31, ' ') + ".\r\n";
  std::string want = rule + "\x02\x01\r\n";
  // The three steps add up to 1 + 14 + 1 = 16 rows of 32 items, one for each of the 512 addresses.
  // Every row ends in a dot.
  want += "1 " + Repeat("0 ", 31) + ".\r\n";
  want += Repeat(Repeat("0 ", 32) + ".\r\n", 14);
  want += Repeat("0 ", 31) + "8 .\r\n";
  want += rule + "\x03\r\n";
  EXPECT_EQ(Text(t.readFile("OUT.HEX")), want);
}

TEST(PatternHexWriter, TwentyFourPinLayout) {
  TestMachine t;
  EnterPal(t, k20RS4);
  t.m().patternMemory.fill(0xFF);
  ASSERT_TRUE(PalSave(t, 'H', "OUT.HEX"));
  const std::string rule = '\n' + std::string(31, ' ') + ".\r\n";
  // Items of a 24-pin type have two digits and stand 20 to a row, so the 640 addresses take 32
  // rows.
  EXPECT_EQ(Text(t.readFile("OUT.HEX")),
            rule + "\x02\x01\r\n" + Repeat(Repeat("1F ", 20) + ".\r\n", 32) + rule + "\x03\r\n");
}

// ---- Readers -------------------------------------------------------------------------------

struct ReadCase {
  std::string name;
  char format;
  std::uint8_t type;
  std::string file;
  // The expected message, empty when the file must load.
  std::string row23;
  // The complete set of fuses expected after the command, for refused files too: what was stored
  // before the error stays in the map.
  std::vector<std::pair<int, int>> blown;  // (product line, input line)
};

const std::string kRule = "\n" + std::string(31, ' ') + ".\r\n";
// The same opening that the writer tests expect, so these cases start from the program's own
// layout and each changes one thing.
const std::string kHexStart = kRule + "\x02\x01\r\n";
const std::string kHexEnd = kRule + "\x03\r\n";

// Fills up to the 512 items of a 20-pin map. Each item in `first` must be one digit and one blank,
// since its length is halved to count them: "F 1 " is two items and gets 510 zeros.
std::string HexItems20(const std::string& first) {
  return first + Repeat("0 ", 512 - static_cast<int>(first.size() / 2));
}

const std::vector<ReadCase> kReadCases = {
    {"HEX, items on one line",
     'H',
     k16L8,
     kHexStart + HexItems20("F 1 ") + kHexEnd,
     "",
     {{0, 0}, {8, 0}, {16, 0}, {24, 0}, {0, 1}}},
    {"HEX, the rest of a line after a dot is skipped",
     'H',
     k16L8,
     kHexStart + "3 . anything\r\n" + HexItems20("") + kHexEnd,
     "",
     {{0, 0}, {8, 0}}},
    {"HEX, text before the STX and on its line",
     'H',
     k16L8,
     "banner\x02 junk\n" + HexItems20("1 ") + "0 ",
     "",
     {{0, 0}}},
    {"HEX, the rest of the file is not read",
     'H',
     k16L8,
     kHexStart + HexItems20("") + "0 " + "\xff\xfe garbage",
     "",
     {}},
    {"HEX, a lower-case digit", 'H', k16L8, kHexStart + "a " + HexItems20("") + kHexEnd, kData, {}},
    {"HEX, between 9 and A",
     'H',
     k16L8,
     kHexStart + "1 : " + HexItems20("") + kHexEnd,
     kData,
     {{0, 0}}},
    {"HEX, no blank after the digit", 'H', k16L8, kHexStart + "1\r\n" + HexItems20(""), kData, {}},
    {"HEX, too few items",
     'H',
     k16L8,
     kHexStart + "1 1 1 " + kHexEnd,
     kData,
     {{0, 0}, {0, 1}, {0, 2}}},
    {"HEX, no LF after the STX", 'H', k16L8, "\x02" + HexItems20(""), kData, {}},
    {"HEX, no STX", 'H', k16L8, HexItems20(""), kData, {}},
    {"HEX, the STX beyond the first record",
     'H',
     k16L8,
     std::string(256, ' ') + kHexStart + HexItems20("") + kHexEnd,
     kData,
     {}},
    {"HEX, 24-pin items",
     'H',
     k20RS4,
     kHexStart + "1F 01 " + Repeat("00 ", 638) + kHexEnd,
     "",
     {{0, 0}, {8, 0}, {16, 0}, {24, 0}, {32, 0}, {0, 1}}},
    {"HEX, a 24-pin high digit of 2",
     'H',
     k20RS4,
     kHexStart + "01 20 " + Repeat("00 ", 638),
     kData,
     {{0, 0}}},
    {"Intel HEX, a record in the middle",
     'I',
     k16L8,
     Record(0x101, 0, {0x01, 0x02}) + ":00000001FF\r\n",
     "",
     {{32, 1}, {40, 2}}},
    {"Intel HEX, an address record before the data",
     'I',
     k16L8,
     Record(0, 2, {0x10, 0x00}) + Record(0x1FF, 0, {0x08}) + ":00000001FF\r\n",
     "",
     {{63, 31}}},
    {"Intel HEX, the end record ends at once",
     'I',
     k16L8,
     Record(0, 0, {0x01}) + ":00000001\r\n" + Record(1, 0, {0x01}),
     "",
     {{0, 0}}},
    {"Intel HEX, a record past 01FF", 'I', k16L8, Record(0x1FF, 0, {0x01, 0x01}), kData, {}},
    {"Intel HEX, a 24-pin record up to 027F",
     'I',
     k20RS4,
     Record(0x27F, 0, {0x10}) + ":00000001FF",
     "",
     {{79, 39}}},
    {"Intel HEX, type 04", 'I', k16L8, Record(0, 4, {0, 0}) + ":00000001FF\r\n", kData, {}},
    {"Intel HEX, a wrong checksum",
     'I',
     k16L8,
     Record(0, 0, {0x01}) + ":0100200001DD\r\n:00000001FF\r\n",
     kData,
     {{0, 0}, {1, 0}}},
    {"Intel HEX, no end record", 'I', k16L8, Record(0, 0, {0x01}), kData, {{0, 0}}},
};

TEST(PatternReaders, Rules) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    EnterPal(t, c.type);
    ASSERT_TRUE(PalLoadText(t, c.file, c.format));
    EXPECT_EQ(MessageOn(t, 23), c.row23);
    EXPECT_EQ(MessageOn(t, 24), "");
    // The expected map is built on a second machine of the same type, so any fuse set beyond the
    // listed ones fails the comparison as well.
    TestMachine want;
    EnterPal(want, c.type);
    for (auto [p, i] : c.blown) SetFuse(want.m(), p, i);
    EXPECT_EQ(MapDifference(t.m().patternMemory, want.m().patternMemory), "");
    EXPECT_EQ(t.m().settings.PalType, c.type) << "these formats never change the type";
    // The file must be closed after a refusal just as after a complete load.
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(PatternReaders, PhantomFusesFromAFileAreClearedAfterTheCommand) {
  // 10H8: product lines 2-7 and input lines 6, 7, ... are phantom.
  TestMachine t;
  EnterPal(t, 1);
  std::string file;
  // 0F at all 512 addresses sets every fuse of the map, the phantom ones included, so the clearing
  // has something to do.
  for (unsigned a = 0; a < 512; a += 32) file += Record(a, 0, std::vector<std::uint8_t>(32, 0x0F));
  ASSERT_TRUE(PalLoadText(t, file + ":00000001FF\r\n", 'I'));
  TestMachine want;
  EnterPal(want, 1);
  want.m().patternMemory.fill(0xFF);
  // No address of a 20-pin type reaches beyond byte 255, so the rest of the memory must be zero
  // and not FF.
  std::fill(want.m().patternMemory.begin() + 256, want.m().patternMemory.end(), 0);
  NormalisePattern(want.m());
  EXPECT_EQ(MapDifference(t.m().patternMemory, want.m().patternMemory), "");
}

}  // namespace
}  // namespace kv
