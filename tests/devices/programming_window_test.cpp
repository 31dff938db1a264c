// The programming window command: its three checks with their carries, the messages, the
// re-asking and the whole-device window after Esc.
#include "devices/programming_window.hpp"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/eprom_catalogue.hpp"
#include "console/console.hpp"
#include "devices/eprom_type.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// EpromType numbers that Prepare stores. The three sizes matter to the checks: 4000h and 0800h fit
// a 16-bit length, while the 10000h bytes of the 27512 wrap to a length of 0000.
constexpr std::uint8_t k27128 = 8;   // LastAddress 3FFF
constexpr std::uint8_t k27512 = 12;  // LastAddress FFFF
constexpr std::uint8_t k2716B = 1;   // LastAddress 07FF

// Both texts are compared whole with the trimmed screen row, so they must match the command's
// wording exactly.
const std::string kAddressError = "Address out of range or conflict";
const std::string kLengthError = "Length out of range or conflict";

// The members stand in the order in which the command asks for them; the brace initializers in the
// tables rely on it.
struct Window {
  std::uint16_t address;
  std::uint16_t length;
  std::uint16_t buffer;
  bool operator==(const Window&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison shows hex such as
// 3fff/1/0.
void PrintTo(const Window& w, std::ostream* os) {
  *os << std::hex << w.address << "/" << w.length << "/" << w.buffer;
}

Window WindowOf(const Machine& m) {
  return {m.settings.DeviceAddress, m.settings.DeviceLength, m.settings.BufferAddress};
}

// A machine with the type current and a window that is not the whole device, so that both a
// stored value and a reset show.
void Prepare(Machine& m, std::uint8_t type) {
  // The type must be set before DeriveTypeValues; the window comes last, so it stands whatever the
  // derivation leaves there.
  m.settings.EpromType = type;
  DeriveTypeValues(m);
  // Three different values, so a field that was swapped or left untouched shows up in the
  // comparison.
  m.settings.DeviceAddress = 0x0011;
  m.settings.DeviceLength = 0x0022;
  m.settings.BufferAddress = 0x0033;
}

// One run of the command from the window Prepare sets. Each \r in the keys ends one value, and a
// value accepted before the keys run out is already stored.
struct WindowCase {
  std::uint8_t type;
  std::string_view keys;
  bool finished;        // false: the keys ran out while a value was asked for again
  Window window;        // the settings afterwards
  std::string message;  // row 23 from column 20, trimmed
  // One bell for each refused value; an accepted value and Esc ring none.
  unsigned bells;
};

// An address may not pass LastAddress, and address plus length may not pass the device's end: on
// the 27128, 3FFF+1 = 4000 fits and 3FFF+2 = 4001 does not. Buffer address plus length may reach
// 10000h: C000+4000 fits, C001+4000 does not. Length 0 means 10000h, so it passes only on the
// 27512, with both addresses 0. Esc stands last in its literals because a \x escape would swallow
// hex digits behind it.
const WindowCase kWindowCases[] = {
    // 27128
    {k27128, "3FFF\r1\r0\r", true, {0x3FFF, 0x0001, 0x0000}, "", 0},
    {k27128, "3FFF\r2\r", false, {0x3FFF, 0x0022, 0x0033}, kLengthError, 1},
    {k27128, "4000\r", false, {0x0011, 0x0022, 0x0033}, kAddressError, 1},
    {k27128, "FFFF\r", false, {0x0011, 0x0022, 0x0033}, kAddressError, 1},
    {k27128, "4000\r0\r", false, {0x0000, 0x0022, 0x0033}, "-- Set programming length --", 1},
    {k27128, "0\r4000\rC000\r", true, {0x0000, 0x4000, 0xC000}, "", 0},
    {k27128, "0\r4001\r", false, {0x0000, 0x0022, 0x0033}, kLengthError, 1},
    {k27128, "0\r0\r", false, {0x0000, 0x0022, 0x0033}, kLengthError, 1},
    {k27128, "0\r4000\rC001\r", false, {0x0000, 0x4000, 0x0033}, kAddressError, 1},
    {k27128, "4000\r3\r3FFE\r2000\re001\re000\r", true, {0x0003, 0x2000, 0xE000}, "", 3},
    // 27512: the sums carry out of bit 15
    {k27512, "0\r0\r0\r", true, {0x0000, 0x0000, 0x0000}, "", 0},
    {k27512, "1\r0\r", false, {0x0001, 0x0022, 0x0033}, kLengthError, 1},
    {k27512, "FFFF\r1\rFFFF\r", true, {0xFFFF, 0x0001, 0xFFFF}, "", 0},
    {k27512, "FFFF\r2\r", false, {0xFFFF, 0x0022, 0x0033}, kLengthError, 1},
    {k27512, "0\r0\r1\r", false, {0x0000, 0x0000, 0x0033}, kAddressError, 1},
    {k27512, "0\r1000\rF001\r", false, {0x0000, 0x1000, 0x0033}, kAddressError, 1},
    {k27512, "0\r1000\rF000\r", true, {0x0000, 0x1000, 0xF000}, "", 0},
    // a 2 KiB type
    {k2716B, "0\r0\r", false, {0x0000, 0x0022, 0x0033}, kLengthError, 1},
    {k2716B, "7ff\r1\r8\r", true, {0x07FF, 0x0001, 0x0008}, "", 0},
    {k2716B, "800\r", false, {0x0011, 0x0022, 0x0033}, kAddressError, 1},
    {k2716B, "0\r800\r0\r", true, {0x0000, 0x0800, 0x0000}, "", 0},
    {k2716B, "0\r801\r", false, {0x0000, 0x0022, 0x0033}, kLengthError, 1},
    // Esc at any value, also after values were accepted: the whole device
    {k27128, "\x1b", true, {0x0000, 0x4000, 0x0000}, "", 0},
    {k27128, "100\r100\r\x1b", true, {0x0000, 0x4000, 0x0000}, "", 0},
    {k27128, "100\r\x1b", true, {0x0000, 0x4000, 0x0000}, "", 0},
    {k27128, "4000\r\x1b", true, {0x0000, 0x4000, 0x0000}, "", 1},
    {k27128, "12\b\x1b", true, {0x0000, 0x4000, 0x0000}, "", 0},
    {k27512, "0\r0\r12\x1b", true, {0x0000, 0x0000, 0x0000}, "", 0},
    {k2716B, "0\r\x1b", true, {0x0000, 0x0800, 0x0000}, "", 0},
};

TEST(SetProgrammingWindow, ChecksEachValue) {
  for (const WindowCase& c : kWindowCases) {
    const std::string what =
        "type " + std::to_string(c.type) + " keys " + testing::PrintToString(std::string(c.keys));
    // A fresh machine for each case, so no bell, screen text or setting carries over.
    TestMachine tm;
    Machine& m = tm.m();
    Prepare(m, c.type);
    // Leftover text on row 24, which a finished command must have cleared.
    PutText(m, "old message", 24, 20, kAttrNormal);
    tm.type(c.keys);
    const auto ended = tm.run(SetProgrammingWindow);
    // run gives a value when the keys ran out inside the command, and nothing when the command
    // returned by itself.
    EXPECT_EQ(!ended, c.finished) << what;
    EXPECT_EQ(WindowOf(m), c.window) << what;
    std::string message = tm.row(23).substr(20);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // erased.
    message.erase(message.find_last_not_of(' ') + 1);
    EXPECT_EQ(message, c.message) << what;
    EXPECT_EQ(m.screen.bells(), c.bells) << what;
    if (c.finished) {
      EXPECT_EQ(tm.trimmedRow(23), "") << what;
      EXPECT_EQ(tm.trimmedRow(24), "") << what;
    }
  }
}

TEST(SetProgrammingWindow, PromptsAndValuesStandInTheirPlaces) {
  TestMachine tm;
  Machine& m = tm.m();
  Prepare(m, k27128);
  // The label is 12 characters long, so from column 56 its value starts at column 68, where the
  // cursor is expected.
  PutText(m, "DEVICE ADDR:0011", 0, 56, kAttrNormal);
  PutText(m, "LENGTH/SIZE:0022", 1, 56, kAttrNormal);
  PutText(m, "BUFFER ADDR:0033", 2, 56, kAttrNormal);

  // Without keys the command stops at its first read, which leaves the first prompt on the screen.
  tm.type("");
  ASSERT_TRUE(tm.run(SetProgrammingWindow));
  // Thirty columns take in the blank behind the text, so remains of a longer message would show.
  EXPECT_EQ(tm.row(23).substr(20, 30), "-- Set programming address -- ");
  EXPECT_EQ(tm.cursor(), (CursorPos{0, 68}));

  TestMachine tm2;
  Prepare(tm2.m(), k27128);
  PutText(tm2.m(), "LENGTH/SIZE:0022", 1, 56, kAttrNormal);
  tm2.type("2a\r");
  ASSERT_TRUE(tm2.run(SetProgrammingWindow));
  EXPECT_EQ(tm2.row(0).substr(68, 4), "2a  ") << "the digits stay as typed";
  EXPECT_EQ(tm2.row(23).substr(20, 30), "-- Set programming length --  ");
  EXPECT_EQ(tm2.row(1).substr(56, 16), "LENGTH/SIZE:0022") << "the old length stands";
  EXPECT_EQ(tm2.cursor(), (CursorPos{1, 68}));

  TestMachine tm3;
  Prepare(tm3.m(), k27128);
  tm3.type("0\r1\r");
  ASSERT_TRUE(tm3.run(SetProgrammingWindow));
  EXPECT_EQ(tm3.row(23).substr(20, 30), "-- Set data buffer address -- ");
  EXPECT_EQ(tm3.cursor(), (CursorPos{2, 68}));
}

TEST(SetProgrammingWindow, ARefusedValueIsAskedAgainAndTheNextKeyClearsTheMessage) {
  TestMachine tm;
  Machine& m = tm.m();
  Prepare(m, k27128);
  // 3FFF+2 is refused; the F then begins the new length, and the keys run out before its Enter.
  tm.type("3FFF\r2\rF");
  ASSERT_TRUE(tm.run(SetProgrammingWindow));
  EXPECT_EQ(tm.trimmedRow(23), "") << "the first key of the new entry clears the message";
  EXPECT_EQ(tm.row(1).substr(68, 4), "F   ") << "the refused value is blanked";
  EXPECT_EQ(tm.cursor(), (CursorPos{1, 69}));

  TestMachine tm2;
  Prepare(tm2.m(), k27128);
  tm2.type("3FFF\r2\r\x1b");
  // Esc ends the command by itself, and the 3FFF already accepted gives way to the whole device.
  ASSERT_FALSE(tm2.run(SetProgrammingWindow));
  EXPECT_EQ(WindowOf(tm2.m()), (Window{0x0000, 0x4000, 0x0000}));
  EXPECT_EQ(tm2.trimmedRow(23), "") << "Esc clears the message";
}

TEST(SetProgrammingWindow, WholeDeviceWindowFollowsTheLastAddress) {
  struct Case {
    std::uint8_t type;
    Window window;
  };
  // The length is LastAddress + 1 in 16 bits: 07FF gives 0800, FFFF wraps to 0000.
  for (const Case& c : {Case{k2716B, {0, 0x0800, 0}}, Case{k27512, {0, 0x0000, 0}},
                        Case{18, {0, 0x0000, 0}}, Case{17, {0, 0x2000, 0}}}) {
    TestMachine tm;
    Prepare(tm.m(), c.type);
    SetWholeDeviceWindow(tm.m());
    // As a plain std::uint8_t the type would print as a character, hence the int.
    EXPECT_EQ(WindowOf(tm.m()), c.window) << int{c.type};
  }
}

}  // namespace
}  // namespace kv
