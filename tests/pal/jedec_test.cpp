// The JEDEC reader and writer through the L and S commands: every field rule as a table of
// small files against the message, its row and the map; the header's type switch; the writer's
// file byte for byte; failures on both sides.
#include "pal/jedec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "pal/pal_fixture.hpp"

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

const std::string kData = "Data error or format mismatch";
const std::string kC = "C field error  !!";
const std::string kF = "F field error  !!";
const std::string kL = "L field error  !!";
const std::string kQF = "QF field error  !!";
const std::string kSum = "JEDEC check sum error  !!";
const std::string kUnrecognised = "Type number is unrecognized, remains unchanged.";
const std::string kNewType = "***  New type created  ***";
const std::string kInvalid = "Invalid type number for current brand !!";

std::string Ones(int n) {
  return std::string(static_cast<std::size_t>(n), '1');
}

// For 16L8 fuse n is bit n mod 8 of byte n div 8.
PatternMemory Map16L8(const std::vector<int>& blown, bool allBlown = false) {
  PatternMemory map{};
  // An F1 fills all 400 bytes; for a 20-pin type the last 144 belong to no fuse.
  if (allBlown) map.fill(0xFF);
  for (int n : blown) map[static_cast<std::size_t>(n / 8)] ^= static_cast<std::uint8_t>(1 << n % 8);
  return map;
}

// ---- Fields --------------------------------------------------------------------------------

struct FieldCase {
  std::string body;  // between the header "PAL16L8*" and ETX
  std::string row24;
  std::vector<int> blown;  // fuses that differ from the base map
  bool allBlown = false;   // the base map: every fuse blown (after an F1)
  bool noEtx = false;      // the file ends after the body
};

const FieldCase kFieldCases[] = {
    // L: start address, digits, whitespace anywhere among the digits.
    {"L0 1*", "", {0}},
    {"L0000 01*", "", {1}},
    {"L00000002047 1*", "", {2047}},  // leading zeros are not counted
    {"L0 1 0\r\n1\r\n0 1*", "", {0, 2, 4}},
    {"L2016 " + Ones(32) + "*", "",
     [] {
       std::vector<int> v(32);
       std::iota(v.begin(), v.end(), 2016);
       return v;
     }()},
    {"L2047 11*", kL, {2047}},  // the second digit would be fuse 2048: set before the error
    {"L2048 1*", kL, {}},
    {"L12345 1*", kL, {}},  // five significant digits
    {"L 1*", kL, {}},       // no address
    {"L0*", kL, {}},        // "*" in the address
    {"L0\t1*", kL, {}},     // a tab is not whitespace
    {"L0A 1*", kL, {}},
    {"L0 12*", kL, {0}},
    {"L0 1", kL, {0}, false, true},  // the file ends inside the field
    {"L0 1*L3 1*L0 0*", "", {3}},    // a later field overwrites
    // F: exactly one digit; it overwrites what came before.
    {"F1*", "", {}, true},
    {"F 1 *L0 0*L7 01*", "", {0, 7}, true},
    {"L0 1*F0*", "", {}},
    {"L5 1*F1*L0 00*", "", {0, 1}, true},
    {"F01*", kF, {}},
    {"F*", kF, {}},
    {"F2*", kF, {}},
    {"F1", kF, {}, false, true},
    // C: four hexadecimal digits, blanks allowed between them; checked at ETX.
    {"L0 1*C0001*", "", {0}},
    {"L0 1*C 0 0 0 1 *", "", {0}},
    {"C0001*L0 1*", "", {0}},  // checked against the map at ETX, not where the field stands
    {"L0 1*C0002*", kSum, {0}},
    {"F1*CFF00*", "", {}, true},
    {"F1*C00FF*", kSum, {}, true},
    {"C00001*", kC, {}},
    {"C001*", kC, {}},
    {"C000a*", kC, {}},
    {"C00\r\n01*", kC, {}},
    {"C0:00*", kC, {}},  // between 9 and A in code order
    {"C*", kC, {}},
    {"C0001", kC, {}, false, true},
    // Q: QF lowers the limit of L fields and of the checksum; QP and QV are passed over.
    {"QF2048*L2047 1*", "", {2047}},
    {"QF00002048*", "", {}},
    {"QF 2 048 *", "", {}},
    {"QF2049*", kQF, {}},
    {"QF0*", kQF, {}},
    {"QF0000*", kQF, {}},
    {"QF20480*", kQF, {}},
    {"QF*", kQF, {}},
    {"QF2O48*", kQF, {}},
    {"QF1000*L999 1*C0080*", "", {999}},
    {"QF1000*L999 11*", kL, {999}},
    {"QF1000*L1000 1*", kL, {}},
    {"F1*QF8*C00FF*", "", {}, true},  // the checksum covers the first 8 fuses only
    {"QF2000*QF2048*", kQF, {}},      // a limit is never raised
    {"QP20*QV0*QF2048*", "", {}},
    {"Q P20*", "", {}},
    {"QX*", kQF, {}},
    {"Q*", kQF, {}},
    {"QF\r\n2048*", kQF, {}},
    {"QP20", kQF, {}, false, true},
    // Other fields are skipped up to their "*", whatever they hold.
    {"N a note, L0 1 inside it*G0*D*V0001 XX0*P 1 2*S0*T42*X0*L1 1*", "", {1}},
    {"N no end", kData, {}, false, true},
    // Characters that open no field.
    {"l0 1*", kData, {}},
    {"0*", kData, {}},
    {"\t", kData, {}},
    {std::string("\0L0 1*", 6), kData, {}},
    {"L0 1*", kData, {0}, false, true},  // no ETX
    {"\r\n*\r\n *", "", {}},
};

TEST(JedecReader, FieldRules) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(test::Printable(c.body));
    TestMachine t;
    EnterPal(t, k16L8);
    const std::string file = "\x02PAL16L8*" + c.body +
                             (c.noEtx ? ""
                                      : "\x03"
                                        "0000\r\n");
    ASSERT_TRUE(PalLoadText(t, file));
    EXPECT_EQ(MessageOn(t, 24), c.row24);
    EXPECT_EQ(MessageOn(t, 23), "");
    EXPECT_EQ(t.m().screen.bells(), c.row24 == kData ? 1u : 0u);
    EXPECT_EQ(MapDifference(t.m().patternMemory, Map16L8(c.blown, c.allBlown)), "");
    EXPECT_EQ(t.m().settings.PalType, k16L8);
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(JedecReader, TextBeforeStxAndAfterEtxIsNotRead) {
  TestMachine t;
  EnterPal(t, k16L8);
  ASSERT_TRUE(PalLoadText(t, "Fuse plot of a programmer\r\nL0 1*\r\n\x02PAL16L8*L1 1*\x03garbage"));
  EXPECT_EQ(MessageOn(t, 24), "");
  EXPECT_EQ(MapDifference(t.m().patternMemory, Map16L8({1})), "");
}

TEST(JedecReader, TheFileMustHoldAnStx) {
  for (std::string file : {"PAL16L8*L0 1*\x03", "\x02", "\x02PAL16L8", "\x02PAL16L8\r\nno star"}) {
    TestMachine t;
    EnterPal(t, k16L8);
    ASSERT_TRUE(PalLoadText(t, file));
    EXPECT_EQ(MessageOn(t, 24), kData) << file;
    EXPECT_EQ(MapDifference(t.m().patternMemory, PatternMemory{}), "");
  }
}

TEST(JedecReader, TenH8FusesSkipThePhantomLines) {
  TestMachine t;
  EnterPal(t, k10H8);
  ASSERT_TRUE(PalLoadText(t, "\x02PAL10H8*L0 " + Ones(60) + "*\x03"));
  EXPECT_EQ(MessageOn(t, 24), "");
  PatternMemory want{};
  for (int p : {0, 1, 8}) {
    const std::array<std::uint8_t, 4> line = {0x3F, 0x33, 0x33, 0xF3};
    std::copy(line.begin(), line.end(), want.begin() + p * 4);
  }
  EXPECT_EQ(MapDifference(t.m().patternMemory, want), "");

  // Fuse 319, the last one, is product line 57, input line 31.
  TestMachine u;
  EnterPal(u, k10H8);
  ASSERT_TRUE(PalLoadText(u, "\x02PAL10H8*L319 1*L0318 0*\x03"));
  PatternMemory last{};
  last[57 * 4 + 3] = 0x80;
  EXPECT_EQ(MapDifference(u.m().patternMemory, last), "");
}

TEST(JedecReader, TwentyFourPinFusesStartAtTheFirstRealLine) {
  // 20L8: product lines 0-7 and 72-79 are phantom, so fuse 40 is product line 9, input line 0.
  TestMachine t;
  EnterPal(t, k20L8);
  ASSERT_TRUE(PalLoadText(t, "\x02PAL20L8*L0040 1*L2559 1*\x03"));
  EXPECT_EQ(MessageOn(t, 24), "");
  PatternMemory want{};
  want[9 * 5] = 0x01;
  want[71 * 5 + 4] = 0x80;
  EXPECT_EQ(MapDifference(t.m().patternMemory, want), "");
}

TEST(JedecReader, AnEmptyFileLeavesTheMapClearedWithoutAMessage) {
  TestMachine t;
  EnterPal(t, k16L8);
  t.m().patternMemory.fill(0xFF);
  ASSERT_TRUE(PalLoadText(t, ""));
  EXPECT_EQ(MapDifference(t.m().patternMemory, PatternMemory{}), "");
  EXPECT_EQ(MessageOn(t, 23), "");
  EXPECT_EQ(MessageOn(t, 24), "");
  EXPECT_EQ(t.m().screen.bells(), 0u);
}

// ---- Header --------------------------------------------------------------------------------

struct HeaderCase {
  std::string header;  // from STX to its "*" or the first field
  std::uint8_t brand;
  std::uint8_t typeBefore;
  std::string row23;
  std::uint8_t typeAfter;
  bool loads;  // the L0 1 field behind the header is read
  std::string row24 = "";
};

const std::string k200(200, 'X');

const HeaderCase kHeaderCases[] = {
    {"PAL16L8*", test::kMmi, k16R8, kNewType, k16L8, true},
    {"pal16l8*", test::kMmi, k16R8, kNewType, k16L8, true},
    {"PAL16L8*", test::kMmi, k16L8, "", k16L8, true},
    {"  P A\r\nL16L8 DESIGN FOO BAR*", test::kMmi, k16R8, kNewType, k16L8, true},
    {"PAL16L8\r\nDate 1-1-89\r\n*", test::kMmi, k16R8, kNewType, k16L8, true},
    {"PAL 16L8*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL16L8A*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL16L8/A/A-2*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL16*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL16Q8*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PXL16L8*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"16L8/B-2/B-4\r\nFuse map*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"PAL" + k200 + "*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {k200 + "*", test::kMmi, k16R8, kUnrecognised, k16R8, true},
    {"*", test::kMmi, k16R8, "", k16R8, true},
    {"\r\nPA*", test::kMmi, k16R8, "", k16R8, true},
    // The first equal name wins: 16P8 is type 16, never type 22.
    {"PAL16P8*", test::kMmi, k16R8, kNewType, k16P8, true},
    {"PAL16P8*", test::kNsStandard, k16R8, kInvalid, k16R8, false},
    {"PAL16P8*", test::kNsStandard, k16P8, "", k16P8, true},
    {"PAL20RS4*", test::kMmi, k16R8, kInvalid, k16R8, false},
    {"PAL20RS4*", test::kNsStandard, k20L8, kInvalid, k20L8, false},
    {"PAL20RS4*", 3, k16R8, kInvalid, k16R8, false},  // a brand byte no screen writes
    {"PAL12L10*", test::kNsStandard, k16R8, kNewType, k12L10, true},
    // 16LD8 has no JEDEC fuses: every L field is out of range.
    {"PAL16LD8*", test::kNsStandard, k16R8, kNewType, k16LD8, false, kL},
};

TEST(JedecReader, HeaderNamesTheType) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.header.substr(0, 40) + " with brand " + std::to_string(c.brand) + " and type " +
                 std::to_string(c.typeBefore));
    TestMachine t;
    EnterPal(t, c.typeBefore, c.brand);
    t.m().patternMemory.fill(0xFF);
    ASSERT_TRUE(PalLoadText(t, "\x02" + c.header + "L0 1*\x03"));
    EXPECT_EQ(MessageOn(t, 23), c.row23);
    EXPECT_EQ(MessageOn(t, 24), c.row24);
    EXPECT_EQ(t.m().settings.PalType, c.typeAfter);
    // The geometry follows the type that stays.
    TestMachine same;
    EnterPal(same, c.typeAfter);
    EXPECT_EQ(t.m().geometry.patternBytes, same.m().geometry.patternBytes);
    EXPECT_TRUE(std::equal(
        t.m().geometry.phantomProductList.begin(), t.m().geometry.phantomProductList.end(),
        same.m().geometry.phantomProductList.begin(), same.m().geometry.phantomProductList.end()));
    // The L field sets the first real fuse of the type, or nothing when the load ended.
    PatternMemory want{};
    if (c.loads) {
      int p = 0;
      while (IsPhantomProduct(same.m(), p)) ++p;
      int i = 0;
      while (IsPhantomInput(same.m(), i)) ++i;
      want[static_cast<std::size_t>(p * same.m().geometry.bytesPerLine + i / 8)] =
          static_cast<std::uint8_t>(1 << i % 8);
    }
    EXPECT_EQ(MapDifference(t.m().patternMemory, want), "");
  }
}

TEST(JedecReader, SixteenLD8RefusesEveryQfField) {
  TestMachine t;
  EnterPal(t, k16R8);
  ASSERT_TRUE(PalLoadText(t, "\x02PAL16LD8*QF1*\x03"));
  EXPECT_EQ(MessageOn(t, 23), kNewType);
  EXPECT_EQ(MessageOn(t, 24), kQF);
}

TEST(JedecReader, ANewTypeRestartsTheFuseLimit) {
  // The first C field and QF count belong to the new type; the limit is its fuse count.
  TestMachine t;
  EnterPal(t, k10H8);
  ASSERT_TRUE(PalLoadText(t, "\x02PAL16L8*QF2048*L2047 1*C0080*\x03"));
  EXPECT_EQ(MessageOn(t, 23), kNewType);
  EXPECT_EQ(MessageOn(t, 24), "");
  EXPECT_EQ(MapDifference(t.m().patternMemory, Map16L8({2047})), "");
}

// ---- Writer --------------------------------------------------------------------------------

std::string Etx(std::string body) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<std::uint8_t>(c);
  sum += 0x03;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", sum & 0xFFFF);
  return body + "\x03" + digits + "\r\n";
}

TEST(JedecWriter, SixteenL8WithOneBlownFuse) {
  TestMachine t;
  EnterPal(t, k16L8);
  t.clock.setToday({1989, 1, 15});
  t.m().patternMemory[0] = 0x01;
  ASSERT_TRUE(PalSave(t, 'J'));
  const std::string body =
      "\x02\r\n"
      "PAL16L8\r\n"
      "890115*\r\n"
      "G0*F0*\r\n"
      "L0000 1" +
      std::string(31, '0') +
      "*\r\n"
      "C0001*\r\n";
  EXPECT_EQ(body.size() + 1, 79u);
  EXPECT_EQ(Text(t.readFile("OUT.JED")), body +
                                             "\x03"
                                             "0D7F\r\n");
  EXPECT_EQ(Etx(body), body +
                           "\x03"
                           "0D7F\r\n");
  EXPECT_EQ(t.trimmedRow(23), "");
}

TEST(JedecWriter, AnIntactMapHasNoFuseLines) {
  TestMachine t;
  EnterPal(t, k20L8);
  t.clock.setToday({2026, 12, 3});
  ASSERT_TRUE(PalSave(t, 'J'));
  EXPECT_EQ(Text(t.readFile("OUT.JED")), Etx("\x02\r\nPAL20L8\r\n261203*\r\nG0*F0*\r\nC0000*\r\n"));
}

TEST(JedecWriter, FuseNumbersCountRealFusesOnly) {
  // 10H8: the 16 real product lines 0, 1, 8, 9, ..., 56, 57 at fuses 0000, 0020, ..., 0300.
  TestMachine t;
  EnterPal(t, k10H8);
  t.clock.setToday({2000, 10, 9});
  t.m().patternMemory.fill(0xFF);
  NormalisePattern(t.m());
  ASSERT_TRUE(PalSave(t, 'J'));
  std::string body = "\x02\r\nPAL10H8\r\n001009*\r\nG0*F0*\r\n";
  for (int k = 0; k < 16; ++k) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", k * 20);
    body.append("L").append(number).append(" ").append(Ones(20)).append("*\r\n");
  }
  body += "C27D8*\r\n";  // 320 blown fuses: 40 words of FF
  EXPECT_EQ(Text(t.readFile("OUT.JED")), Etx(body));

  // 20RS4, every fuse blown: 80 lines up to L3160, each with 40 digits.
  TestMachine u;
  EnterPal(u, k20RS4);
  u.m().patternMemory.fill(0xFF);
  ASSERT_TRUE(PalSave(u, 'J'));
  const std::string file = Text(u.readFile("OUT.JED"));
  EXPECT_NE(file.find("\r\nL0000 " + Ones(40) + "*\r\nL0040 "), std::string::npos);
  EXPECT_NE(file.find("\r\nL3160 " + Ones(40) + "*\r\nC8E70*\r\n\x03"), std::string::npos);
  EXPECT_EQ(std::count(file.begin(), file.end(), 'L'), 81);  // 80 lines and the name
}

TEST(JedecWriter, TypesWithoutFusesWriteEveryBlownLineAtZero) {
  TestMachine t;
  EnterPal(t, k16LD8);
  t.clock.setToday({1989, 1, 15});
  t.m().patternMemory[0] = 0x80;
  t.m().patternMemory[5 * 4 + 3] = 0x01;
  ASSERT_TRUE(PalSave(t, 'J'));
  EXPECT_EQ(Text(t.readFile("OUT.JED")),
            Etx("\x02\r\nPAL16LD8\r\n890115*\r\nG0*F0*\r\n"
                "L0000 00000001" +
                std::string(24, '0') + "*\r\n" + "L0000 " + std::string(24, '0') + "10000000*\r\n" +
                "C0000*\r\n"));
}

TEST(JedecWriter, TheDateHasTwoDigitsForEachPart) {
  const struct {
    CalendarDate date;
    std::string digits;
  } cases[] = {{{1999, 12, 31}, "991231"}, {{2000, 1, 1}, "000101"}, {{2105, 7, 4}, "050704"}};
  for (const auto& c : cases) {
    TestMachine t;
    EnterPal(t, k16L8);
    t.clock.setToday(c.date);
    ASSERT_TRUE(PalSave(t, 'J'));
    EXPECT_EQ(Text(t.readFile("OUT.JED")).substr(12, 7), c.digits + "*") << c.digits;
  }
}

TEST(JedecWriter, AFullDiskLeavesTheOldFileAndTheMap) {
  TestMachine t;
  EnterPal(t, k20RS4);
  t.m().patternMemory.fill(0xFF);
  const PatternMemory before = t.m().patternMemory;
  t.writeFile("OUT.JED", std::string(300, 'o'));
  t.files.failWrite(3, WriteResult::DiskFull);
  ASSERT_TRUE(PalSave(t, 'J'));
  EXPECT_EQ(test::MessageOn(t, 23), "Disk full !!");
  EXPECT_EQ(Text(t.readFile("OUT.JED")), std::string(300, 'o'));
  EXPECT_EQ(MapDifference(t.m().patternMemory, before), "");
  EXPECT_FALSE(t.m().file.fcb.handle);
}

TEST(JedecWriter, SavingOverALongerFileLeavesExactlyTheNewOne) {
  TestMachine t;
  EnterPal(t, k16L8);
  t.writeFile("OUT.JED", std::string(5000, 'z'));
  ASSERT_TRUE(PalSave(t, 'J'));
  const std::string file = Text(t.readFile("OUT.JED"));
  EXPECT_EQ(file.size(), 3u + 9 + 9 + 8 + 8 + 1 + 6);
  EXPECT_TRUE(file.ends_with("\r\n"));
}

}  // namespace
}  // namespace kv
