// The L and S commands of PAL mode: the format menu and the name prompt with their cancels, the
// warning for formats that name no type, the file-not-found loop, binary sizes, failed saves,
// round trips of all four formats for every type, and a run through the menus against the
// simulated programmer.
#include "pal/pal_files.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "console/console.hpp"
#include "pal/pal_fixture.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "shell/main_loops.hpp"
#include "simulator/simulated_programmer.hpp"

namespace kv {
namespace {

using namespace test::type;

using test::Bytes;
using test::EnterPal;
using test::MapDifference;
using test::MessageOn;
using test::PalLoad;
using test::PalLoadText;
using test::PalSave;
using test::TestMachine;
using test::Text;

const std::string kWarning = "Warning: Loading data must be the current type's data.";
// Fifteen blanks put "FILE NAME :" at column 15. The prompt is 11 characters long, so typing
// starts at column 26, the cursor position the tests expect.
const std::string kAt15(15, ' ');

TEST(PalLoadCommand, OffersTheFourFormatsAndWarnsForThoseThatNameNoType) {
  // One letter is in lower case to show that the menu takes both cases; masking with ~0x20 turns
  // 'i' (69 hex) into 'I' (49 hex), the form shown on the screen.
  for (char format : {'H', 'i', 'B'}) {
    TestMachine t;
    EnterPal(t, k16L8);
    t.type(std::string(1, format) + "\r");
    // A value from run means that the command still wanted a key when the typed ones ran out, so
    // here it proves that the name prompt was reached.
    EXPECT_TRUE(t.run(PalLoadCommand)) << "waits at the name";
    EXPECT_EQ(t.trimmedRow(0),
              "        SELECT DATA FORMAT: " + std::string(1, static_cast<char>(format & ~0x20)));
    EXPECT_EQ(t.trimmedRow(1), kAt15 + "FILE NAME :");
    EXPECT_EQ(MessageOn(t, 23), kWarning) << format;
    EXPECT_EQ(t.cursor(), (CursorPos{1, 26}));
  }
  TestMachine t;
  EnterPal(t, k16L8);
  t.type("j\r");
  EXPECT_TRUE(t.run(PalLoadCommand));
  EXPECT_EQ(MessageOn(t, 23), "");
  // The menu of PAL mode, for loads and saves alike.
  EXPECT_EQ(t.trimmedRow(0), "        SELECT DATA FORMAT: J");
  TestMachine u;
  EnterPal(u, k16L8);
  // No Enter follows the letter: M is refused at once, the choice stays blank and the menu remains
  // on rows 1 and 2.
  u.type("M");
  EXPECT_TRUE(u.run(PalSaveCommand));
  EXPECT_EQ(u.trimmedRow(0), "        SELECT DATA FORMAT:") << "M is no PAL format";
  EXPECT_EQ(u.trimmedRow(1), std::string(36, ' ') + "I: INTEL HEX     H: HEX");
  EXPECT_EQ(u.trimmedRow(2), std::string(36, ' ') + "J: JEDEC         B: BINARY");
}

TEST(PalLoadCommand, AFileThatIsNotFoundIsAskedForAgainWithoutTheWarning) {
  TestMachine t;
  EnterPal(t, k16L8);
  // 0x11 is neither the 00 of a cleared map nor the 01 that GOOD.HEX would put in byte 0, so the
  // check below tells the three apart.
  t.m().patternMemory.fill(0x11);
  t.writeFile("GOOD.HEX", ":0100000001FE\r\n:00000001FF\r\n");
  t.type("I\rNONE.HEX\r");
  EXPECT_TRUE(t.run(PalLoadCommand));
  EXPECT_EQ(MessageOn(t, 23), "File not found !!");
  EXPECT_EQ(t.m().patternMemory[0], 0x11) << "the map is cleared only once a file is open";
  EXPECT_EQ(t.cursor(), (CursorPos{1, 26}));

  TestMachine u;
  EnterPal(u, k16L8);
  u.writeFile("GOOD.HEX", ":0100000001FE\r\n:00000001FF\r\n");
  // PalLoad adds only the last Enter, so the one in the middle of this string ends the first name
  // and GOOD.HEX answers the repeated prompt.
  ASSERT_TRUE(PalLoad(u, 'I', "NONE.HEX\rGOOD.HEX"));
  EXPECT_EQ(MessageOn(u, 23), "");
  EXPECT_EQ(u.m().screen.bells(), 1u);
  EXPECT_EQ(u.trimmedRow(1), kAt15 + "FILE NAME :GOOD.HEX");
  PatternMemory want{};
  want[0] = 0x01;
  EXPECT_EQ(MapDifference(u.m().patternMemory, want), "");
}

TEST(PalFileCommands, CancellingChangesNothing) {
  // The three scripts press Escape at the format menu, at the empty name prompt and in the middle
  // of a name.
  for (const char* keys : {"\x1b", "J\r\x1b", "H\rAB\x1b"}) {
    for (bool save : {false, true}) {
      TestMachine t;
      EnterPal(t, k16L8);
      t.m().patternMemory.fill(0x11);
      const PatternMemory before = t.m().patternMemory;
      PutText(t.m(), "old message", 23, 20, kAttrNormal);
      t.type(keys);
      // False means that the command ended by itself on Escape; running out of keys would give a
      // value and stop the test here.
      ASSERT_FALSE(t.run(save ? PalSaveCommand : PalLoadCommand)) << keys;
      EXPECT_EQ(MapDifference(t.m().patternMemory, before), "");
      EXPECT_EQ(t.trimmedRow(23), "") << keys;
      EXPECT_TRUE(std::filesystem::is_empty(t.dir.path())) << keys;
    }
  }
}

TEST(PalLoadCommand, BinaryFilesUpToTheMapsSize) {
  // Each type is tried at its exact map size and one byte above. A 16L8 has 64 product lines of 4
  // bytes, 256 in all; a 20L8 has 80 lines of 5 bytes, 400 in all. Shorter files are accepted.
  const struct {
    std::uint8_t type;
    std::size_t size;
    bool loads;
  } cases[] = {{k16L8, 1, true},   {k16L8, 256, true},  {k16L8, 257, false},
               {k20L8, 400, true}, {k20L8, 401, false}, {k20L8, 70000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes for type " + std::to_string(c.type));
    TestMachine t;
    EnterPal(t, c.type);
    t.m().patternMemory.fill(0x11);
    Bytes file(c.size);
    // 37 is odd, so the values pass through all 256 bytes before they repeat, and a byte stored in
    // the wrong place shows up. The first is 1, so even the one-byte file differs from a cleared
    // map.
    for (std::size_t i = 0; i < c.size; ++i) file[i] = static_cast<std::uint8_t>(i * 37 + 1);
    t.writeFile("IN.BIN", file);
    ASSERT_TRUE(PalLoad(t, 'B', "IN.BIN"));
    TestMachine want;
    EnterPal(want, c.type);
    // After a refused file the expected map is that of a fresh machine: neither the 0x11 filling
    // nor the beginning of the file may remain.
    if (c.loads) std::copy(file.begin(), file.end(), want.m().patternMemory.begin());
    NormalisePattern(want.m());
    EXPECT_EQ(MapDifference(t.m().patternMemory, want.m().patternMemory), "");
    EXPECT_EQ(MessageOn(t, 23), c.loads ? "" : "Data error or format mismatch");
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(PalSaveCommand, BinaryFilesHoldThePhysicalMap) {
  for (std::uint8_t type : {k16L8, k20L8}) {
    TestMachine t;
    EnterPal(t, type);
    for (std::size_t i = 0; i < kPatternSize; ++i)
      t.m().patternMemory[i] = static_cast<std::uint8_t>(i);
    // The copy is taken before the save because PalSave runs NormalisePattern afterwards, which
    // clears phantom bits in memory that the file must still hold.
    const PatternMemory map = t.m().patternMemory;
    t.m().transfer.RemainingCount = 0;  // whatever the transfer state, the whole map goes
    ASSERT_TRUE(PalSave(t, 'B', "OUT.BIN"));
    const Bytes saved = t.readFile("OUT.BIN");
    ASSERT_EQ(saved.size(), t.m().geometry.patternBytes);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), map.begin())) << "phantom bits included";
  }
}

// The failure here is in creating the file, before any write, and it is reported with a different
// message from the failed write in the next test.
TEST(PalSaveCommand, AFileThatCannotBeCreatedIsADiskFull) {
  for (char format : {'J', 'H', 'I', 'B'}) {
    TestMachine t;
    EnterPal(t, k16L8);
    ASSERT_TRUE(PalSave(t, format, "Q:OUT.JED")) << format;  // a drive with no files
    EXPECT_EQ(MessageOn(t, 23), "Disk full !!") << format;
    EXPECT_EQ(t.m().screen.bells(), 1u);
  }
}

TEST(PalSaveCommand, AFailedWriteIsReportedInEveryFormat) {
  for (char format : {'J', 'H', 'I', 'B'}) {
    TestMachine t;
    EnterPal(t, k20L8);
    t.m().patternMemory.fill(0xFF);
    NormalisePattern(t.m());
    // The map is normalised before it is copied, since PalSave normalises it again; otherwise
    // cleared phantom fuses would look like damage done by the failed save.
    const PatternMemory before = t.m().patternMemory;
    t.files.failWrite(1, WriteResult::Failure);
    ASSERT_TRUE(PalSave(t, format, "OUT.DAT")) << format;
    EXPECT_EQ(MessageOn(t, 23), "Disk write error !!") << format;
    EXPECT_EQ(t.readFile("OUT.DAT").size(), 0u) << format;
    EXPECT_EQ(MapDifference(t.m().patternMemory, before), "");
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

TEST(PalFileCommands, EveryFormatRoundTripsRandomMapsOfEveryType) {
  // The fixed seed gives the same maps on every run, so a failure can be repeated. The generator
  // is shared by all rounds, which gives each pair of type and format a map of its own.
  std::mt19937 random(5136);
  for (std::uint8_t type = 1; type <= 41; ++type) {
    for (char format : {'J', 'H', 'I', 'B'}) {
      // Types 20-23 have no JEDEC fuses: their files carry lines that no reader can place.
      if (format == 'J' && type >= 20 && type <= 23) continue;
      SCOPED_TRACE("type " + std::to_string(type) + " as " + format);
      TestMachine t;
      EnterPal(t, type);
      test::RandomMap(t.m(), random);
      const PatternMemory saved = t.m().patternMemory;
      ASSERT_TRUE(PalSave(t, format));
      EXPECT_EQ(MessageOn(t, 23), "");
      EXPECT_EQ(MapDifference(t.m().patternMemory, saved), "") << "a save changes nothing";
      t.m().patternMemory.fill(0x11);
      // PalSave and PalLoad use different default names, so the bytes are copied across. The
      // extension plays no part: the letter typed at the menu chooses the format.
      t.writeFile("IN.JED", Text(t.readFile("OUT.JED")));
      ASSERT_TRUE(PalLoad(t, format));
      EXPECT_EQ(MessageOn(t, 23), "");
      EXPECT_EQ(MessageOn(t, 24), "");
      EXPECT_EQ(t.m().settings.PalType, type);
      // A 20-pin map is 256 bytes; the rest of the memory belongs to no fuse.
      PatternMemory want = saved;
      // RandomMap fills the whole pattern memory, but the file of a 20-pin type carries only 256
      // bytes, and the load clears what lies behind them.
      if (t.m().geometry.patternBytes == 256) std::fill(want.begin() + 256, want.end(), 0);
      EXPECT_EQ(MapDifference(t.m().patternMemory, want), "");
    }
  }
}

TEST(PalFileCommands, ThroughTheMenusAgainstTheSimulatedProgrammer) {
  TestMachine t(/*withPort=*/false);
  auto programmer = std::make_unique<SimulatedProgrammer>(t.clock, SimulatorOptions{});
  // The reference is taken before the pointer is moved into the UART. Moving the pointer leaves
  // the object where it is, so the test can still look at the device.
  const SimulatedProgrammer& device = *programmer;
  t.ports.set(0, std::make_unique<Uart8250>(std::move(programmer)));

  // A 16R8 design with a comment before the STX and fields the reader skips.
  std::string jed = "Made by hand\r\n\x02PAL16R8 TEST DESIGN\r\n*\r\nQP20* QF2048*\r\nF0*\r\n";
  std::mt19937 random(1989);
  for (int line = 0; line < 64; line += 3) {
    jed.append("L").append(std::to_string(line * 32)).append(" ");
    for (int i = 0; i < 32; ++i) jed += random() % 2 ? '1' : '0';
    jed += "*\r\n";
  }
  // The ETX stands in a literal of its own because a hexadecimal escape takes in every hex digit
  // that follows it, here the four zeros too.
  t.writeFile("DESIGN.JED", jed +
                                "\x03"
                                "0000\r\n");

  t.type(" ");                   // banner
  t.type("M\r");                 // to PAL mode, type 10H8
  t.type("L\rJ\rdesign.jed\r");  // 16R8 from the header
  // The program has no key left after the load and ends with the script's status. The machine
  // keeps its state, which the checks and the later commands use.
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(MessageOn(t, 23), "***  New type created  ***") << t.picture();
  EXPECT_EQ(t.m().settings.PalType, k16R8);
  const PatternMemory loaded = t.m().patternMemory;

  for (const char* command : {"W\r", "V\r", "R\r"}) {
    // W and V need the loaded map. Before R it is emptied, so that what is compared afterwards can
    // only have come from the device.
    t.m().patternMemory = command[0] == 'R' ? PatternMemory{} : loaded;
    t.type(command);
    t.run([](Machine& m) { EnterPalMode(m); });
    EXPECT_NE(t.trimmedRow(23).find(" OK  ..."), std::string::npos) << command << t.picture();
  }
  ASSERT_NE(device.pal(), nullptr);
  EXPECT_EQ(MapDifference(t.m().patternMemory, loaded), "") << "read back from the device";

  t.type("S\rJ\rSAVED.JED\r");
  t.run([](Machine& m) { EnterPalMode(m); });
  EXPECT_EQ(MessageOn(t, 23), "") << t.picture();

  // The saved file's fuses, read back on a fresh machine of another type.
  TestMachine u;
  // The machine starts as a 10H8, so the type and the whole map must both come from the saved
  // file.
  EnterPal(u, k10H8);
  u.writeFile("IN.JED", Text(t.readFile("SAVED.JED")));
  ASSERT_TRUE(PalLoad(u, 'J'));
  EXPECT_EQ(MessageOn(u, 23), "***  New type created  ***");
  EXPECT_EQ(MessageOn(u, 24), "");
  EXPECT_EQ(u.m().settings.PalType, k16R8);
  EXPECT_EQ(MapDifference(u.m().patternMemory, loaded), "");
}

}  // namespace
}  // namespace kv
