// The PAL catalogue screen, its menu-code field with the brands' exclusions, and the change of
// type with its cleared fuse map.
#include "devices/pal_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "console/console.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

constexpr std::uint8_t kMmi = 1;
constexpr std::uint8_t kNs = 2;

// Where SelectPalType leaves the cursor, after "SELECT TYPE:".
constexpr int kFieldRow = 20;
constexpr int kFieldCol = 37;

constexpr int kCancelled = -1;
constexpr int kStillWaiting = 0;

struct FieldCase {
  std::uint8_t brand;
  std::string_view keys;
  int outcome;  // a type number, kCancelled, or kStillWaiting when the keys ran out
  std::string_view echo;
};

constexpr FieldCase kFieldCases[] = {
    {kMmi, "A1\r", 1, "A1"},
    {kMmi, "A19\r", 19, "A19"},
    {kNs, "A16\r", 1, "A1"},  // 16 is not offered by NS standard
    {kNs, "A19\r", 1, "A1"},
    {kNs, "A15\r", 15, "A15"},
    {kMmi, "A16\r", 16, "A16"},
    {kMmi, "B15\r", 24, "B1"},  // neither brand offers B15-B18
    {kNs, "B15\r", 24, "B1"},
    {kMmi, "B14\r", 37, "B14"},
    {kNs, "B7\r", 30, "B7"},
    {kMmi, "B19\r", 24, "B1"},
    {kMmi, "A20\r", 2, "A2"},  // 20 is above 19
    {kMmi, "A0\r", kStillWaiting, "A"},
    {kMmi, "A12\b\r", 1, "A1"},
    {kMmi, "A123\r", 12, "A12"},  // three keys at most
    {kMmi, "a9\r", 9, "a9"},      // lower case is echoed as typed
    {kMmi, "b2\r", 25, "b2"},
    {kMmi, "A1\b\bB2\r", 25, "B2"},      // the letter taken back, the other group chosen
    {kMmi, "1C-A5\r", 5, "A5"},          // keys that are no group letter or digit
    {kMmi, {"A1\0\x48\r", 5}, 1, "A1"},  // an extended key: 00h and 'H', both ignored
    {kMmi, "\r", kStillWaiting, ""},
    {kMmi, "B\r", kStillWaiting, "B"},
    {kMmi, "\b\b", kStillWaiting, ""},
    {kMmi, "B1\x1b", kCancelled, "B1"},
    {kNs, "\x1b", kCancelled, ""},
    // A brand outside 1-2, from a hand-made DEFAULT.SYS, offers only what both brands offer.
    {0, "B15\r", 24, "B1"},
    {0, "A16\r", 1, "A1"},
    {3, "A15\r", 15, "A15"},
};

TEST(PalTypeCodeField, KeySequences) {
  for (const FieldCase& c : kFieldCases) {
    const std::string what =
        testing::PrintToString(std::string(c.keys)) + " brand " + std::to_string(c.brand);
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.PalBrand = c.brand;
    const auto settingsBefore = m.settings;
    SetCursor(m, kFieldRow, kFieldCol);
    tm.type(c.keys);
    std::optional<std::uint8_t> result;
    const auto ended = tm.run([&](Machine& mm) { result = PalTypeCodeField(mm); });
    const int outcome = ended ? kStillWaiting : result ? int{*result} : kCancelled;
    EXPECT_EQ(outcome, c.outcome) << what;
    std::string echo = tm.row(kFieldRow).substr(kFieldCol, 4);
    echo.erase(echo.find_last_not_of(' ') + 1);
    EXPECT_EQ(echo, c.echo) << what;
    EXPECT_EQ(m.settings, settingsBefore) << "the field itself changes no setting";
  }
}

// The catalogue with every entry, as MMI shows it less B15-B18.
const std::string kCatalogue[] = {
    "",
    "             -----  20-PIN  -----               -----  24-PIN  -----",
    "",
    "",
    "            A1:  10H8    A11: 16H2             B1:  12L10   B11: 20R8",
    "            A2:  10L8    A12: 16C1             B2:  14L8    B12: 20L8",
    "            A3:  12H6    A13: 16X4             B3:  16L6    B13: 20R6",
    "            A4:  12L6    A14: 16A4             B4:  18L4    B14: 20R4",
    "            A5:  14H4    A15: 16L2             B5:  20L2",
    "            A6:  14L4    A16: 16P8             B6:  20C1",
    "            A7:  16L8    A17: 16RP8            B7:  20L10",
    "            A8:  16R8    A18: 16RP6            B8:  20X10",
    "            A9:  16R6    A19: 16RP4            B9:  20X8",
    "            A10: 16R4                          B10: 20X4",
    "",
    "",
    "                         SELECT TYPE:",
    "",
    "",
};

TEST(SelectPalType, TheScreenBlanksWhatTheBrandDoesNotOffer) {
  for (std::uint8_t brand : {kMmi, kNs}) {
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.PalBrand = brand;
    PutText(m, "status panel", 3, 0, kAttrNormal);
    for (int r = 4; r <= 22; ++r) PutText(m, std::string(80, '#'), r, 0, kAttrNormal);
    PutText(m, std::string(80, '#'), 24, 0, kAttrNormal);
    tm.type("");
    ASSERT_TRUE(tm.run(SelectPalType));  // waits in the field when the keys run out

    for (int r = 4; r <= 22; ++r) {
      std::string expected = kCatalogue[r - 4];
      if (brand == kNs && r >= 13 && r <= 16) expected.replace(25, 13, 13, ' ');  // A16-A19
      expected.erase(expected.find_last_not_of(' ') + 1);
      EXPECT_EQ(tm.trimmedRow(r), expected) << "brand " << int{brand} << " row " << r << "\n"
                                            << tm.picture(4, 22);
    }
    EXPECT_EQ(tm.trimmedRow(3), "status panel");
    EXPECT_EQ(tm.trimmedRow(23),
              std::string(12, ' ') + "Warning: Pattern memory will be cleared after selection");
    EXPECT_EQ(tm.row(24), std::string(80, '#')) << "row 24 is kept until the choice";
    EXPECT_EQ(tm.cursor(), (CursorPos{kFieldRow, kFieldCol}));
  }
}

TEST(SelectPalType, AChoiceClearsTheMapAndSetsTheGeometry) {
  struct Case {
    std::uint8_t from;
    std::string_view keys;
    std::uint8_t type;
    int inputLines, productLines, patternBytes;
  };
  const Case cases[] = {
      {1, "B7\r", 30, 40, 80, 400},
      {30, "A8\r", 8, 32, 64, 256},
      {8, "A8\r", 8, 32, 64, 256},  // the current type again still clears the map
      {1, "A1\r", 1, 32, 64, 256},
  };
  for (const Case& c : cases) {
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.PalType = c.from;
    SetTypeGeometry(m);
    FillPattern(m, 0xA5);
    tm.type(c.keys);
    ASSERT_FALSE(tm.run(SelectPalType)) << c.keys;
    EXPECT_EQ(m.settings.PalType, c.type) << c.keys;
    EXPECT_EQ(m.geometry.inputLines, c.inputLines) << c.keys;
    EXPECT_EQ(m.geometry.productLines, c.productLines) << c.keys;
    EXPECT_EQ(m.geometry.patternBytes, c.patternBytes) << c.keys;
    EXPECT_EQ(m.geometry.phantomProductList.data(), GeometryOf(c.type).phantomProductList.data());
    EXPECT_EQ(m.patternMemory, PatternMemory{}) << c.keys;
    EXPECT_EQ(tm.trimmedRow(23), std::string(20, ' ') + "Pattern memory has been cleared");
    EXPECT_EQ(tm.trimmedRow(24), "");
  }
}

TEST(SelectPalType, EscKeepsTypeAndMap) {
  for (std::string_view keys : {"\x1b", "A\x1b", "B12\x1b", "A1\b\b\x1b"}) {
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.PalType = 27;
    FillPattern(m, 0x5A);
    const SettingsBlock before = m.settings;
    const PatternMemory map = m.patternMemory;
    m.geometry = PalGeometry{};  // Esc still sets the geometry for the unchanged type
    tm.type(keys);
    ASSERT_FALSE(tm.run(SelectPalType)) << keys;
    EXPECT_EQ(m.settings, before) << keys;
    EXPECT_EQ(m.patternMemory, map) << keys;
    EXPECT_EQ(m.geometry.inputLines, 40) << keys;
    EXPECT_EQ(m.geometry.realInputLines, 36) << keys;
    EXPECT_EQ(tm.trimmedRow(23), "") << "the warning goes";
    EXPECT_EQ(tm.trimmedRow(24), "");
  }
}

}  // namespace
}  // namespace kv
