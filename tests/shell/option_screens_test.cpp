// The option screens of both modes: their texts, the letter groups, Backspace, and what Enter
// and Esc do to the settings and the serial port.
#include "shell/option_screens.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "link/serial_driver.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// A UART that only notes what the driver does to it.
class RecordingUart final : public Uart {
 public:
  void writeRegister(std::uint8_t offset, std::uint8_t value) override {
    ++accesses;
    if (offset == uart::LCR) lcr_ = value;
    if ((lcr_ & uart::LCR_DLAB) != 0 && offset == uart::DLL)
      divisor = static_cast<std::uint16_t>((divisor & 0xFF00) | value);
    if ((lcr_ & uart::LCR_DLAB) != 0 && offset == uart::DLM)
      divisor = static_cast<std::uint16_t>((divisor & 0x00FF) | (value << 8));
  }
  std::uint8_t readRegister(std::uint8_t offset) override {
    ++accesses;
    return offset == uart::LSR ? uart::LSR_THRE : 0;
  }

  unsigned accesses = 0;
  std::uint16_t divisor = 0;  // the last divisor programmed

 private:
  std::uint8_t lcr_ = 0;
};

// A machine whose COM1 and COM2 record what reaches them.
struct PortsFixture {
  PortsFixture() {
    auto one = std::make_unique<RecordingUart>();
    auto two = std::make_unique<RecordingUart>();
    com1 = one.get();
    com2 = two.get();
    tm.ports.set(0, std::move(one));
    tm.ports.set(1, std::move(two));
    FindSerialPort(tm.m());
    com1->accesses = 0;
    com2->accesses = 0;
    // Values the screens can only keep or replace: an algorithm from DEFAULT.SYS that no
    // letter chooses, and a port and baud rate that differ from every single choice below.
    SettingsBlock& s = tm.m().settings;
    s.Algorithm = 5;
    s.BaudIndex = 10;
    s.ComPort = 0;
    s.PalBrand = 1;
  }
  TestMachine tm{false};
  RecordingUart* com1 = nullptr;
  RecordingUart* com2 = nullptr;
};

struct OptionCase {
  std::string_view keys;
  std::string_view echo;
  std::uint8_t first;  // Algorithm or PalBrand afterwards
  std::uint8_t baud;
  std::uint8_t port;
  bool reinitialised;
};

std::string EchoOf(const TestMachine& tm) {
  std::string echo = tm.row(17).substr(27, 4);
  echo.erase(echo.find_last_not_of(' ') + 1);
  return echo;
}

void RunCases(void (*screen)(Machine&), std::span<const OptionCase> cases,
              std::uint8_t SettingsBlock::*first) {
  for (const OptionCase& c : cases) {
    const std::string what = "keys " + testing::PrintToString(std::string(c.keys));
    PortsFixture f;
    Machine& m = f.tm.m();
    const SettingsBlock before = m.settings;
    f.tm.type(c.keys);
    ASSERT_FALSE(f.tm.run(screen)) << what;
    EXPECT_EQ(EchoOf(f.tm), c.echo) << what;
    EXPECT_EQ(m.settings.*first, c.first) << what;
    EXPECT_EQ(m.settings.BaudIndex, c.baud) << what;
    EXPECT_EQ(m.settings.ComPort, c.port) << what;
    SettingsBlock rest = m.settings;
    rest.*first = before.*first;
    rest.BaudIndex = before.BaudIndex;
    rest.ComPort = before.ComPort;
    EXPECT_EQ(rest, before) << what << ": no other setting changes";
    const RecordingUart* current = c.port == 0 ? f.com1 : f.com2;
    const RecordingUart* other = c.port == 0 ? f.com2 : f.com1;
    EXPECT_EQ(current->accesses != 0, c.reinitialised) << what;
    EXPECT_EQ(other->accesses, 0u) << what << ": only the current port is set up";
  }
}

constexpr OptionCase kEpromCases[] = {
    {"kq\r", "kq", 5, 6, 1, true},  // 2400 baud, COM2, the algorithm kept
    {"\r", "", 5, 10, 0, true},     // nothing chosen, the port set up anyway
    {"A\r", "A", 1, 10, 0, true},
    {"D\r", "D", 4, 10, 0, true},
    {"E\r", "E", 5, 0, 0, true},   // 75 baud
    {"o\r", "o", 5, 10, 0, true},  // 9600 baud
    {"P\r", "P", 5, 10, 0, true},
    {"BC\r", "B", 2, 10, 0, true},    // one letter per group
    {"B\bC\r", "C", 3, 10, 0, true},  // until Backspace reopens it
    {"kAq\b\bC\r", "kC", 3, 6, 0, true},
    {"kL\r", "k", 5, 6, 0, true},
    {"qkc\r", "qkc", 3, 6, 1, true},  // any order
    {"\b\bkq\b\b\b\r", "", 5, 10, 0, true},
    {"R1!\x7f\r", "", 5, 10, 0, true},      // outside A-Q, digits, others
    {{"\0\x48\r", 3}, "", 5, 10, 0, true},  // an extended key: its scan code (H) is flushed
    {"kq\x1b", "kq", 5, 10, 0, false},      // Esc changes nothing and leaves the port alone
    {"\x1b", "", 5, 10, 0, false},
};

TEST(EpromOptions, KeySequences) {
  RunCases(EpromOptions, kEpromCases, &SettingsBlock::Algorithm);
}

constexpr OptionCase kPalCases[] = {
    {"B\r", "B", 2, 10, 0, true},                                       // A and B are brands
    {"a\r", "a", 1, 10, 0, true},         {"C\r", "C", 1, 0, 0, true},  // 75 baud
    {"I\r", "I", 1, 6, 0, true},                                        // 2400 baud
    {"M\r", "M", 1, 10, 0, true},                                       // 9600 baud
    {"O\r", "O", 1, 10, 1, true},         {"bco\r", "bco", 2, 0, 1, true},
    {"P\r", "", 1, 10, 0, true},  // the PAL screen ends at O
    {"Q\r", "", 1, 10, 0, true},          {"AB\r", "A", 1, 10, 0, true},
    {"bn\b\bmo\r", "mo", 1, 10, 1, true}, {"\r", "", 1, 10, 0, true},
    {"Bo\x1b", "Bo", 1, 10, 0, false},
};

TEST(PalOptions, KeySequences) {
  RunCases(PalOptions, kPalCases, &SettingsBlock::PalBrand);
}

TEST(OptionScreens, EnterProgramsTheChosenBaudRateOnTheChosenPort) {
  PortsFixture f;
  f.tm.type("kq\r");  // 2400 baud: divisor 0030h
  ASSERT_FALSE(f.tm.run(EpromOptions));
  EXPECT_EQ(f.com2->divisor, 0x0030);

  PortsFixture g;
  g.tm.type("Cn\r");  // 75 baud: divisor 0600h
  ASSERT_FALSE(g.tm.run(PalOptions));
  EXPECT_EQ(g.com1->divisor, 0x0600);
}

struct ScreenRow {
  int row;
  std::string text;
};

void ExpectScreen(const TestMachine& tm, const std::vector<ScreenRow>& rows) {
  std::size_t next = 0;
  for (int r = 4; r <= 24; ++r) {
    std::string expected;
    if (next < rows.size() && rows[next].row == r) expected = rows[next++].text;
    EXPECT_EQ(tm.trimmedRow(r), expected) << "row " << r << "\n" << tm.picture(4, 24);
  }
  EXPECT_EQ(tm.cursor(), (CursorPos{17, 27}));
}

void FillScreen(Machine& m) {
  for (int r = 0; r <= 24; ++r) PutText(m, std::string(80, '#'), r, 0, kAttrNormal);
}

TEST(EpromOptions, Screen) {
  TestMachine tm;
  FillScreen(tm.m());
  tm.type("");
  ASSERT_TRUE(tm.run(EpromOptions));
  ExpectScreen(tm,
               {
                   {6, "   --- PROGRAM ALGORITHM ---     --- BAUD RATE ---    --- RS232 PORT ---"},
                   {9, "       A: STANDARD               E: 75     K: 2400        P: COM1"},
                   {10, "       B: INTEL INTELLIGENT      F: 150    L: 3600        Q: COM2"},
                   {11, "       C: FAST                   G: 300    M: 4800"},
                   {12, "       D: QUICK-PULSE            H: 600    N: 7200"},
                   {13, "                                 I: 1200   O: 9600"},
                   {14, "                                 J: 1800"},
                   {17, "                   SELECT :"},
               });
  for (int r = 0; r <= 3; ++r)
    EXPECT_EQ(tm.row(r), std::string(80, '#')) << "the status panel stays, row " << r;
}

TEST(PalOptions, Screen) {
  TestMachine tm;
  FillScreen(tm.m());
  tm.type("");
  ASSERT_TRUE(tm.run(PalOptions));
  ExpectScreen(tm, {
                       {6, "       ---- BRAND ---      --- BAUD RATE ---      --- RS232 PORT ---"},
                       {9, "       A: MMI              C: 75     I: 2400           N: COM1"},
                       {10, "       B: NS standard      D: 150    J: 3600           O: COM2"},
                       {11, "                           E: 300    K: 4800"},
                       {12, "                           F: 600    L: 7200"},
                       {13, "                           G: 1200   M: 9600"},
                       {14, "                           H: 1800"},
                       {17, "                   SELECT :"},
                   });
  for (int r = 0; r <= 3; ++r)
    EXPECT_EQ(tm.row(r), std::string(80, '#')) << "the status panel stays, row " << r;
}

TEST(OptionScreens, BackspaceBlanksTheLastLetterAndTheNextOneTakesItsPlace) {
  TestMachine tm;
  tm.type("kq\b");
  ASSERT_TRUE(tm.run(EpromOptions));
  EXPECT_EQ(tm.row(17).substr(27, 3), "k  ");
  EXPECT_EQ(tm.cursor(), (CursorPos{17, 28}));
}

// Only a DEFAULT.SYS can carry values outside the ranges; the screens still work with them, and
// Enter hands them to the port set-up unchanged when nothing replaces them.
TEST(OptionScreens, WorkWithSettingsOutsideTheirRanges) {
  struct Case {
    std::uint8_t algorithm, baud, port, brand;
  };
  for (const Case& c : {Case{0, 11, 4, 0}, Case{5, 200, 9, 3}, Case{200, 255, 255, 255}}) {
    for (auto screen : {EpromOptions, PalOptions}) {
      TestMachine tm;
      SettingsBlock& s = tm.m().settings;
      s.Algorithm = c.algorithm;
      s.BaudIndex = c.baud;
      s.ComPort = c.port;
      s.PalBrand = c.brand;
      const SettingsBlock before = s;
      tm.type("\r");
      ASSERT_FALSE(tm.run(screen));
      EXPECT_EQ(s, before);
      tm.type("a\r");
      ASSERT_FALSE(tm.run(screen));
      EXPECT_EQ(screen == EpromOptions ? s.Algorithm : s.PalBrand, 1);
    }
  }
}

}  // namespace
}  // namespace kv
