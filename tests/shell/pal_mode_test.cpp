// PAL mode through the main loop: type selection, the fuse map editor and the print as the menu
// runs them, and whole sessions against the simulated programmer.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "pal/fuse_map.hpp"
#include "platform/serial/uart.hpp"
#include "shell/main_loops.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// From the banner into PAL mode.
constexpr std::string_view kToPal = " M\r";

// Six characters are compared so that the blank after the name counts too.
TEST(PalMode, TypeSelectionShowsInTheStatusPanel) {
  TestMachine t;
  t.type(kToPal);
  t.type("T\rB7\r");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.row(1).substr(19, 6), "20L10 ");
  EXPECT_EQ(t.row(2).substr(19, 6), "40/80 ");
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "Pattern memory has been cleared");
  EXPECT_EQ(t.row(19).substr(34, 1), "T");
  // The menu sets the count before the command changes the type, so it still belongs to 10H8: 32
  // times 64 fuses, divided by 8, are 256 bytes. For 20L10 it would be 400.
  EXPECT_EQ(t.m().transfer.RemainingCount, 256) << "preset before the command ran";

  // Going from a 24-pin type back to a 20-pin one must bring the smaller shape back, and the
  // shorter name must leave nothing of 20L10 behind.
  TestMachine back;
  back.type(kToPal);
  back.type("T\rB7\rT\rA3\r");
  ASSERT_EQ(back.runProgram(), kScriptEndStatus);
  EXPECT_EQ(back.row(1).substr(19, 6), "12H6  ");
  EXPECT_EQ(back.row(2).substr(19, 6), "32/64 ");
}

// The zero byte is built by count because a literal starting with it would give an empty string.
std::string Ext(std::uint8_t scan) {
  return std::string(1, '\0') + static_cast<char>(scan);
}

TEST(PalMode, MarkBurnVerifyBlankCheckClearReadBackAndSecure) {
  TestMachine t(/*withPort=*/false);
  auto programmer = std::make_unique<SimulatedProgrammer>(t.clock, SimulatorOptions{});
  // The UART takes over the programmer below, so this reference is taken before the move. It stays
  // usable as long as the port keeps that UART.
  const SimulatedProgrammer& device = *programmer;
  t.ports.set(0, std::make_unique<Uart8250>(std::move(programmer)));

  t.type(kToPal);
  t.type("T\rA8\r");  // 16R8
  // Line 0: inputs 0, 1 and 3 blown; line 17 (after a scroll): input 31 blown.
  t.type("E\r--X-" + Ext(0x75) + Ext(0x50) + Ext(0x50) + Ext(0x4F) + "-\x1b");
  t.type("W\r");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "...  WRITE OK  ...") << t.picture();
  PatternMemory marked{};
  // Bit n stands for input n, and a blown fuse is a 1: inputs 0, 1 and 3 give 01 + 02 + 08 = 0B.
  marked[0] = 0x0B;
  marked[17 * 4 + 3] = 0x80;
  EXPECT_EQ(t.m().patternMemory, marked);
  ASSERT_NE(device.pal(), nullptr);
  EXPECT_EQ(device.pal()->read(0), 0x0B);
  EXPECT_EQ(device.pal()->read(17 * 4 + 3), 0x80);

  // Each call enters the menu again on the same machine, so the settings, the map and the burned
  // device carry over. No key for the banner is needed here.
  const auto more = [&](std::string_view keys) {
    t.type(keys);
    t.run([](Machine& m) { EnterPalMode(m); });
  };
  more("V\r");
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "...  VERIFY OK  ...") << t.picture();
  more("B\r");
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "...  BLANK ERROR  ...") << t.picture();
  EXPECT_EQ(t.trimmedRow(24), std::string(20, ' ') + "Input line :0    product line :0");

  // Without clearing the map first, the comparison after READ would pass even if nothing had been
  // read.
  more("T\rA8\r");  // the same type again: the map is cleared
  EXPECT_EQ(t.m().patternMemory, PatternMemory{});
  more("R\r");
  EXPECT_EQ(t.trimmedRow(23).substr(20, 17), "...  READ OK  ...") << t.picture();
  EXPECT_EQ(t.m().patternMemory, marked);
  more("E\r" + Ext(0x51));  // the editor shows what was read, after a PgDn
  EXPECT_EQ(t.row(7).substr(14, 43), "16 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXXX ") << t.picture();
  EXPECT_EQ(t.row(8).substr(14, 43), "17 XXXX XXXX XXXX XXXX XXXX XXXX XXXX XXX- ") << t.picture();
  more(std::string("\x1b") + Ext(0x51 /* ignored by the menu */) + "Z\rN");
  EXPECT_FALSE(device.pal()->secured()) << "no to the question burns nothing";
  more("Z\rY\r");
  EXPECT_TRUE(device.pal()->secured()) << t.picture();
}

TEST(PalMode, EditorAndPrintFromTheMenu) {
  TestMachine t;
  t.type(kToPal);
  t.type("E\r-\x1b");
  t.type("P\r");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.m().patternMemory[0], 0x01);
  const std::string& printed = t.printer.printed();
  EXPECT_NE(printed.find("PAL TYPE NO. : 10H8\r\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(" 0 -XXX XX00 XX00 XX00 XX00 XX00 XX00 XXXX \r\n"), std::string::npos)
      << printed;
  EXPECT_EQ(t.row(19).substr(34, 1), "P");
  EXPECT_EQ(t.row(0).substr(19, 3), "PAL") << "the menu is back after the editor";
}

}  // namespace
}  // namespace kv
