// The EPROM type catalogue screen, its menu-code field and the change of type.
#include "devices/eprom_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue/eprom_catalogue.hpp"
#include "console/console.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// Where SelectEpromType leaves the cursor, after "SELECT TYPE:".
constexpr int kFieldRow = 21;
// The text on row 21 is 43 characters wide before "SELECT TYPE:" and the label takes 12, so the
// first key is echoed at 43 + 12 = 55.
constexpr int kFieldCol = 55;

constexpr int kCancelled = -1;
constexpr int kStillWaiting = 0;

struct FieldCase {
  std::string_view keys;
  int outcome;  // a type number, kCancelled, or kStillWaiting when the keys ran out
  std::string_view echo;
};

// A digit that takes the number out of its group's range is refused and what stood before it
// stays: in "A19" the 9 would make 19, so Enter accepts A1, while "A0" and "B5" still have no
// digit and Enter does nothing. The literal with \x7f is split because a hex escape takes in the
// hex digits behind it and would swallow the 7. The entry with 00h carries its length, 5, since a
// string_view made from the bare literal would end at the zero.
constexpr FieldCase kFieldCases[] = {
    {"A1\r", 1, "A1"},
    {"A12\r", 12, "A12"},
    {"A13\r", 18, "A13"},  // the menu codes are not in type-number order
    {"A14\r", 13, "A14"},
    {"A15\r", 14, "A15"},
    {"B1\r", 15, "B1"},
    {"B2\r", 19, "B2"},
    {"B3\r", 16, "B3"},
    {"B4\r", 17, "B4"},
    {"a9\r", 9, "a9"},  // lower case is echoed as typed
    {"b3\r", 16, "b3"},
    {"A19\r", 1, "A1"},  // 19 is above 15
    {"A16\r", 1, "A1"},
    {"A123\r", 12, "A12"},     // three keys at most
    {"A12\b\r", 1, "A1"},      // Backspace takes the 2 back
    {"A01\r", 1, "A1"},        // no leading zero
    {"A1\b\bB2\r", 19, "B2"},  // the letter taken back, a new group chosen
    {"1CA\x7f"
     "7\r",
     7, "A7"},                     // keys that are no group letter or digit
    {{"A1\0\x48\r", 5}, 1, "A1"},  // an extended key: 00h and 'H', both ignored
    {"B5\r", kStillWaiting, "B"},  // the 5 refused, Enter ignored without a digit
    {"B5\r3\r", 16, "B3"},
    {"A0\r", kStillWaiting, "A"},
    {"A1\b0\r", kStillWaiting, "A"},
    {"\r", kStillWaiting, ""},
    {"\b\b", kStillWaiting, ""},
    {"B\x1b", kCancelled, "B"},
    {"\x1b", kCancelled, ""},
};

TEST(TypeCodeField, KeySequences) {
  for (const FieldCase& c : kFieldCases) {
    TestMachine tm;
    Machine& m = tm.m();
    const auto settingsBefore = m.settings;
    SetCursor(m, kFieldRow, kFieldCol);
    tm.type(c.keys);
    std::optional<std::uint8_t> result;
    const auto ended = tm.run([&](Machine& mm) { result = TypeCodeField(mm); });
    // ended holds a value when the keys ran out inside the field. It has to be looked at first,
    // because result is empty in that case too, just as it is after Esc.
    const int outcome = ended ? kStillWaiting : result ? int{*result} : kCancelled;
    EXPECT_EQ(outcome, c.outcome) << "keys: " << testing::PrintToString(std::string(c.keys));
    std::string echo = tm.row(kFieldRow).substr(kFieldCol, 4);
    // On a blank echo find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties
    // the string.
    echo.erase(echo.find_last_not_of(' ') + 1);
    EXPECT_EQ(echo, c.echo) << "keys: " << testing::PrintToString(std::string(c.keys));
    EXPECT_EQ(m.settings, settingsBefore) << "the field itself changes no setting";
  }
}

TEST(SelectEpromType, DrawsTheCatalogueInTheMenuArea) {
  TestMachine tm;
  Machine& m = tm.m();
  PutText(m, "status panel", 3, 0, kAttrNormal);
  // The # fill exposes a cell that the screen fails to blank. Row 23 is filled too, one below the
  // last catalogue row, to show where the drawing stops.
  for (int r = 4; r <= 23; ++r) PutText(m, std::string(80, '#'), r, 0, kAttrNormal);
  tm.type("\x1b");
  ASSERT_FALSE(tm.run(SelectEpromType));

  const std::string kRows[] = {
      "",
      "        -------  EPROM  -------         -----  EEPROM  -----",
      "",
      "           A1:  2716B  VPP=12.5V          B1:  2816A  VPP=5.0V",
      "           A2:  2716   VPP=25.0V          B2:  2817   VPP=5.0V",
      "           A3:  2732B  VPP=12.5V          B3:  2832   VPP=5.0V",
      "           A4:  2732   VPP=25.0V          B4:  2864   VPP=5.0V",
      "           A5:  2732A  VPP=21.0V",
      "           A6:  2764   VPP=21.0V",
      "           A7:  2764A  VPP=12.5V",
      "           A8:  27128  VPP=21.0V",
      "           A9:  27128A VPP=12.5V",
      "           A10: 27256D VPP=21.0V",
      "           A11: 27256  VPP=12.5V",
      "           A12: 27512  VPP=12.5V",
      "           A13: 27513  VPP=12.5V",
      "           A14: 2532   VPP=25.0V",
      "           A15: 2564   VPP=25.0V           SELECT TYPE:",
      "",
  };
  for (int r = 4; r <= 22; ++r)
    EXPECT_EQ(tm.trimmedRow(r), kRows[r - 4]) << "row " << r << "\n" << tm.picture(4, 22);
  EXPECT_EQ(tm.trimmedRow(3), "status panel");
  EXPECT_EQ(tm.row(23), std::string(80, '#')) << "the message area is not the catalogue's";
  EXPECT_EQ(tm.cursor(), (CursorPos{kFieldRow, kFieldCol}));
}

struct SelectCase {
  std::string_view keys;
  std::uint8_t type;
  std::uint8_t typeGroup;
  std::uint8_t menuKind;
  std::uint16_t lastAddress;
  std::uint16_t deviceLength;
};

// deviceLength is lastAddress + 1 kept in 16 bits: 0x3FFF gives 0x4000, but 0xFFFF wraps to
// 0x0000, which then means the full 64 KiB. The rows take in both type groups and the three menu
// kinds 0, 1 and 2.
constexpr SelectCase kSelectCases[] = {
    {"A1\r", 1, 0, 0, 0x07FF, 0x0800},   {"A8\r", 8, 0, 0, 0x3FFF, 0x4000},
    {"A10\r", 10, 0, 0, 0x7FFF, 0x8000}, {"A12\r", 12, 0, 0, 0xFFFF, 0x0000},
    {"A13\r", 18, 0, 0, 0xFFFF, 0x0000}, {"A14\r", 13, 0, 1, 0x0FFF, 0x1000},
    {"A15\r", 14, 0, 1, 0x1FFF, 0x2000}, {"B1\r", 15, 1, 2, 0x07FF, 0x0800},
    {"B2\r", 19, 1, 2, 0x07FF, 0x0800},  {"B4\r", 17, 1, 2, 0x1FFF, 0x2000},
};

TEST(SelectEpromType, ChoosingATypeDerivesItsValuesAndResetsTheWindow) {
  for (const SelectCase& c : kSelectCases) {
    TestMachine tm;
    Machine& m = tm.m();
    // The current type is 27128 (A8) with a window that is not the whole device, so that
    // choosing A8 again shows the reset too.
    m.settings.DeviceAddress = 0x0100;
    m.settings.DeviceLength = 0x0200;
    m.settings.BufferAddress = 0x1234;
    // A mark at the old buffer address: BufferAddress goes back to 0, and a change of type that
    // also cleared the buffer would lose the 5A.
    m.deviceBuffer[0x1234] = 0x5A;
    tm.type(c.keys);
    ASSERT_FALSE(tm.run(SelectEpromType)) << c.keys;
    EXPECT_EQ(m.settings.EpromType, c.type) << c.keys;
    EXPECT_EQ(m.TypeGroup, c.typeGroup) << c.keys;
    EXPECT_EQ(m.MenuKind, c.menuKind) << c.keys;
    EXPECT_EQ(m.LastAddress, c.lastAddress) << c.keys;
    EXPECT_EQ(m.settings.DeviceAddress, 0x0000) << c.keys;
    EXPECT_EQ(m.settings.DeviceLength, c.deviceLength) << c.keys;
    EXPECT_EQ(m.settings.BufferAddress, 0x0000) << c.keys;
    EXPECT_EQ(m.deviceBuffer[0x1234], 0x5A) << "a type change leaves the buffer alone";
  }
}

TEST(SelectEpromType, EscChangesNothing) {
  for (std::string_view keys : {"\x1b", "B\x1b", "A12\x1b", "B2\b\b\x1b"}) {
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.EpromType = 19;  // 2817, an EEPROM
    // The derived values follow EpromType, so this has to come after it is set; otherwise the
    // checks below would not see those of type 19.
    DeriveTypeValues(m);
    m.settings.DeviceAddress = 0x0010;
    m.settings.DeviceLength = 0x0020;
    m.settings.BufferAddress = 0x0030;
    // TypeGroup, MenuKind and LastAddress belong to the machine and not to this block, so the
    // comparison misses them and they are checked one by one.
    const SettingsBlock before = m.settings;
    tm.type(keys);
    ASSERT_FALSE(tm.run(SelectEpromType)) << keys;
    EXPECT_EQ(m.settings, before) << keys;
    EXPECT_EQ(m.TypeGroup, 1) << keys;
    EXPECT_EQ(m.MenuKind, 2) << keys;
    EXPECT_EQ(m.LastAddress, 0x07FF) << keys;
  }
}

// Only a DEFAULT.SYS can carry a type number outside 1-19; the screen must still work.
TEST(SelectEpromType, WorksFromATypeNumberOutsideTheCatalogue) {
  for (std::uint8_t type : {0, 20, 128, 255}) {
    TestMachine tm;
    Machine& m = tm.m();
    m.settings.EpromType = type;
    DeriveTypeValues(m);
    // A number the catalogue lacks gets the same derived values as type 8: last address 3FFF,
    // group 0 and kind 0.
    EXPECT_EQ(m.LastAddress, 0x3FFF) << int{type};
    EXPECT_EQ(m.TypeGroup, 0) << int{type};
    EXPECT_EQ(m.MenuKind, 0) << int{type};
    tm.type("B3\r");
    ASSERT_FALSE(tm.run(SelectEpromType)) << int{type};
    EXPECT_EQ(m.settings.EpromType, 16) << int{type};
    EXPECT_EQ(m.LastAddress, 0x0FFF) << int{type};
  }
}

}  // namespace
}  // namespace kv
