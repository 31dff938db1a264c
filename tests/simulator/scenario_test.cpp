// The scenario file: a full file, every kind of bad line, and arbitrary bytes.
#include "simulator/scenario.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TempDir;

// Exercises the parser that turns scenario text into either a Scenario or an error message. The
// second argument of ParseScenario is the directory in which file options are looked up, so the
// tests put their chip contents into a TempDir with this helper. It writes in binary mode to keep
// sizes exact, which the tests at the edge of a chip's capacity depend on. Sockets are numbered
// from 1 in the text but from 0 in the parsed array. LoadScenario reads the text from a file and
// puts the path in front of the message.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TEST(Scenario, EmptyTextKeepsTheDefaults) {
  const ScenarioParse p = ParseScenario("# nothing but a comment\n\n", ".");
  // The scenario is empty after an error, so the test has to stop here before it dereferences it.
  ASSERT_TRUE(p.scenario) << p.error;
  const Scenario& s = *p.scenario;
  EXPECT_TRUE(s.sockets[0].present);
  EXPECT_EQ(s.sockets[0].type, 0);  // adapts to the requested type
  // Only the first socket holds a chip by default.
  for (int i = 1; i < kSimEpromSockets; ++i) EXPECT_FALSE(s.sockets[i].present) << i;
  EXPECT_TRUE(s.pal.present);
  EXPECT_EQ(s.pal.type, 0);
  EXPECT_EQ(s.divisor, 0);  // follows the PC's rate
  EXPECT_FALSE(s.programmingDelays);
  EXPECT_TRUE(s.faults.empty());
}

TEST(Scenario, FullFile) {
  TempDir dir;
  writeBytes(dir.path() / "master.bin", {0x12, 0x34, 0x56});
  // The text also mixes in forms that must be accepted: a line ending in CR LF, a keyword in
  // capitals and a comment behind the options. Escapes with a doubled backslash reach the parser
  // as written and are decoded there.
  const std::string text =
      "# a gang of three, one of them in the wrong way round\n"
      "socket 1 27128 file master.bin fill 00\n"
      "socket 2 2716B\r\n"
      "SOCKET 3 2864 reversed   # an EEPROM\n"
      "socket 4 any stuck 0100-01FF stuck 0x2000 stuck 3FFFh\n"
      "pal 16P8 secured stuck 1A.3 stuck 10-11\n"
      "baud 1200\n"
      "delays on\n"
      "between-records \"\\r\\n\"\n"
      "give-up 500\n"
      "fault lost at record 3 char 7 every\n"
      "fault never-ready operation 2\n"
      "fault noise on reply text \"\\x01junk\\n\"\n"
      "fault dsr-stuck\n"
      "fault extra-byte\n";
  const ScenarioParse p = ParseScenario(text, dir.path());
  ASSERT_TRUE(p.scenario) << p.error;
  const Scenario& s = *p.scenario;

  EXPECT_EQ(s.sockets[0].type, 8);
  // The name is resolved against the directory passed to the parser, not against the working
  // directory.
  EXPECT_EQ(s.sockets[0].contents, (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ(s.sockets[0].fill, 0x00);
  EXPECT_EQ(s.sockets[1].type, 1);
  EXPECT_EQ(s.sockets[2].type, 17);
  EXPECT_TRUE(s.sockets[2].reversed);
  EXPECT_TRUE(s.sockets[3].present);
  EXPECT_EQ(s.sockets[3].type, 0);
  // Repeated stuck options add up instead of replacing each other. The three show a range and two
  // ways of marking a hexadecimal address, 0x in front and h behind.
  ASSERT_EQ(s.sockets[3].stuck.size(), 3u);
  EXPECT_EQ(s.sockets[3].stuck[0].first, 0x100u);
  EXPECT_EQ(s.sockets[3].stuck[0].last, 0x1FFu);
  EXPECT_EQ(s.sockets[3].stuck[2].first, 0x3FFFu);
  EXPECT_FALSE(s.sockets[4].present);

  EXPECT_EQ(s.pal.type, 16);  // the first 16P8
  EXPECT_TRUE(s.pal.secured);
  ASSERT_EQ(s.pal.stuck.size(), 2u);
  // Fuses are numbered as byte times 8 plus bit, so 1A.3 is 26 * 8 + 3 = 211, and a single fuse is
  // a range with equal ends.
  EXPECT_EQ(s.pal.stuck[0].first, 0x1Au * 8 + 3);
  EXPECT_EQ(s.pal.stuck[0].last, 0x1Au * 8 + 3);
  // Without bit numbers whole bytes are meant: 10-11 runs from bit 0 of byte 10 to bit 7 of byte
  // 11, fuses 128 to 143.
  EXPECT_EQ(s.pal.stuck[1].first, 0x10u * 8);
  EXPECT_EQ(s.pal.stuck[1].last, 0x11u * 8 + 7);

  // The divisor of a PC serial port is 115200 over the rate: 115200 / 1200 = 96, or 0x60.
  EXPECT_EQ(s.divisor, 0x60);
  EXPECT_TRUE(s.programmingDelays);
  // The quoted backslash sequences have become two real characters, CR and LF.
  EXPECT_EQ(s.betweenRecords, "\r\n");
  EXPECT_EQ(s.giveUp, std::chrono::milliseconds(500));

  ASSERT_EQ(s.faults.size(), 5u);
  EXPECT_EQ(s.faults[0].kind, FaultKind::Lost);
  // The text says only "record 3"; a record number without a named place means the data records.
  EXPECT_EQ(s.faults[0].place, FaultPlace::DataRecord);
  EXPECT_EQ(s.faults[0].record, 3);
  EXPECT_EQ(s.faults[0].character, 7);
  EXPECT_TRUE(s.faults[0].every);
  EXPECT_EQ(s.faults[1].kind, FaultKind::Lost);  // never-ready: lost before the request
  EXPECT_EQ(s.faults[1].place, FaultPlace::Request);
  EXPECT_EQ(s.faults[1].character, 0);
  EXPECT_EQ(s.faults[1].operation, 2);
  EXPECT_EQ(s.faults[2].kind, FaultKind::Noise);
  EXPECT_EQ(s.faults[2].text, "\x01junk\n");
  EXPECT_EQ(s.faults[3].kind, FaultKind::DsrStuck);
  // No place was given for this fault, so it falls to the request.
  EXPECT_EQ(s.faults[3].place, FaultPlace::Request);
  EXPECT_EQ(s.faults[4].kind, FaultKind::ExtraByte);
}

TEST(Scenario, AutoBaudAndEmptySockets) {
  // Both sockets hold a chip by default, so empty has to take it out. For the rate, auto spells
  // out the default, stored as 0.
  const ScenarioParse p = ParseScenario("baud auto\nsocket 1 empty\npal empty\n", ".");
  ASSERT_TRUE(p.scenario) << p.error;
  EXPECT_EQ(p.scenario->divisor, 0);
  EXPECT_FALSE(p.scenario->sockets[0].present);
  EXPECT_FALSE(p.scenario->pal.present);
}

TEST(Scenario, BadLinesNameTheLineAndTheFault) {
  struct Case {
    std::string text;
    std::string expected;  // the whole message
  };
  const std::vector<Case> cases = {
      {"socket 1 27128\nsockets 2 any\n", "line 2: unknown keyword \"sockets\""},
      {"socket 9 any", "line 1: socket number must be 1-8, not \"9\""},
      {"socket 1", "line 1: socket needs a number 1-8 and a chip type, any or empty"},
      {"socket 1 27C512", "line 1: unknown EPROM type \"27C512\""},
      {"socket 1 any\nsocket 1 empty", "line 2: socket 1 given twice"},
      {"socket 2 empty fill FF", "line 1: an empty socket takes no options"},
      {"socket 2 any fill 100", "line 1: fill needs a hexadecimal byte, not \"100\""},
      {"socket 2 2716 stuck 0800",
       "line 1: stuck needs addresses such as 0100 or 0100-01FF inside the chip, not \"0800\""},
      {"socket 2 2716 stuck 0200-0100",
       "line 1: stuck needs addresses such as 0100 or 0100-01FF inside the chip, not "
       "\"0200-0100\""},
      {"socket 2 2716 secured", "line 1: unknown chip option \"secured\""},
      {"socket 2 2716 file nothing-here.bin", "line 1: cannot read the file \"nothing-here.bin\""},
      {"pal 22V10", "line 1: unknown PAL type \"22V10\""},
      {"pal 16L8 stuck 100",
       "line 1: stuck needs fuses such as 1A, 1A.3 or 10-1F.7 inside the chip, not \"100\""},
      {"pal 16L8 stuck 10.8",
       "line 1: stuck needs fuses such as 1A, 1A.3 or 10-1F.7 inside the chip, not \"10.8\""},
      {"baud 19200",
       "line 1: baud must be 75, 150, 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600 or "
       "auto, not \"19200\""},
      {"delays maybe", "line 1: delays needs on or off"},
      {"between-records crlf", "line 1: between-records needs one quoted text"},
      {"between-records \"a:b\"", "line 1: between-records text must not hold a colon"},
      {"between-records \"\\r\\n", "line 1: text without its closing quote"},
      {"between-records \"\\q\"", "line 1: unknown escape \"\\q\""},
      {"between-records \"\\x4\"", "line 1: \\x needs two hexadecimal digits"},
      {"give-up 0", "line 1: give-up needs a time in milliseconds (1 to 3600000)"},
      {"fault", "line 1: fault needs a kind"},
      {"fault gremlins", "line 1: unknown fault \"gremlins\""},
      {"fault lost at record 0", "line 1: record needs a number from 1"},
      {"fault lost at reply record 2", "line 1: this fault takes no place, or has one already"},
      {"fault never-ready at reply", "line 1: this fault takes no place, or has one already"},
      {"fault bad-checksum char 3", "line 1: this fault takes no char, or has one already"},
      {"fault bad-checksum at request", "line 1: fault bad-checksum cannot strike there"},
      {"fault reply-length at record 1", "line 1: fault reply-length cannot strike there"},
      {"fault extra-byte at end", "line 1: this fault takes no place, or has one already"},
      {"fault lost text \"x\"", "line 1: only a noise fault takes a text"},
      {"fault noise text \"a:b\"", "line 1: noise text must not hold a colon"},
      {"fault lost operation", "line 1: operation needs a number from 1"},
      {"fault lost sometimes", "line 1: unknown fault option \"sometimes\""},
      {"\"socket\" 1 any", "line 1: a line must start with a keyword, not a text"},
      {std::string("socket 1 any\n\x01\xFF\n", 16), "line 2: unknown keyword \"\\x01\\xFF\""},
  };
  // The whole message is compared, so any change to the parser's wording has to be made in the
  // table too.
  for (const Case& c : cases) {
    const ScenarioParse p = ParseScenario(c.text, ".");
    EXPECT_FALSE(p.scenario) << c.text;
    EXPECT_EQ(p.error, c.expected) << c.text;
  }
}

TEST(Scenario, ContentsMustFitTheChip) {
  TempDir dir;
  // One byte more than a 2716 holds; the second file fills the chip exactly and must be accepted.
  writeBytes(dir.path() / "big.bin", std::vector<std::uint8_t>(2049, 0x00));
  writeBytes(dir.path() / "full.bin", std::vector<std::uint8_t>(2048, 0x00));
  EXPECT_TRUE(ParseScenario("socket 1 2716 file full.bin", dir.path()).scenario);
  const ScenarioParse p = ParseScenario("socket 1 2716 file big.bin", dir.path());
  EXPECT_EQ(p.error, "line 1: the file \"big.bin\" is larger than the chip (2048 bytes)");
  // A chip that adapts holds 64 KiB, a PAL of its own type its pattern.
  EXPECT_TRUE(ParseScenario("socket 1 any file big.bin", dir.path()).scenario);
  // 257 bytes are one too many for a 16L8 with its 256 but fit a 20L10, so the limit has to come
  // from the PAL type.
  writeBytes(dir.path() / "fuses.bin", std::vector<std::uint8_t>(257, 0x00));
  EXPECT_FALSE(ParseScenario("pal 16L8 file fuses.bin", dir.path()).scenario);
  EXPECT_TRUE(ParseScenario("pal 20L10 file fuses.bin", dir.path()).scenario);
}

TEST(Scenario, LoadNamesTheFile) {
  TempDir dir;
  const auto path = dir.path() / "demo.sim";
  {
    // The inner block closes the stream, which flushes the text to disk before LoadScenario opens
    // the file.
    std::ofstream out(path);
    out << "socket 1 any\nfault lost at record x\n";
  }
  const ScenarioParse p = LoadScenario(path);
  // The parser's own message follows the path unchanged, with its line number counted within the
  // file.
  EXPECT_EQ(p.error, path.string() + ": line 2: record needs a number from 1");
  // A file that cannot be read has no line to blame, so the message holds only the path and the
  // reason.
  EXPECT_EQ(LoadScenario(dir.path() / "missing.sim").error,
            (dir.path() / "missing.sim").string() + ": cannot read the scenario file");
}

// Any bytes at all: the parser either accepts them or names a line; it never crashes.
TEST(Scenario, ArbitraryBytesNeverCrash) {
  // The fixed seed brings up the same texts each time the same build runs, so a failing round can
  // be repeated.
  std::mt19937 random(5136);
  // Purely random bytes would hardly get past the keyword check. Real words, quotes and escape
  // starts carry some lines on into the option parsing.
  const std::vector<std::string> words = {"socket", "pal",  "fault", "baud", "any",    "empty",
                                          "fill",   "file", "stuck", "\"",   "\\x",    "#",
                                          "1",      "8",    "-",     ".",    "record", "char",
                                          "every",  "lost", "noise", "text", "27128",  "16L8"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 200);
    for (int i = 0; i < n; ++i) {
      // About a third of up to 199 pieces are words, with a blank behind some of them; the rest
      // are single bytes of any value, line ends and zero included.
      if (random() % 3 == 0)
        text += words[random() % words.size()] + (random() % 2 ? " " : "");
      else
        text += static_cast<char>(random() % 256);
    }
    // The directory is not meant to exist, so a file option that happens to form finds nothing to
    // read.
    const ScenarioParse p = ParseScenario(text, "/nonexistent");
    if (!p.scenario) {
      // rfind with position 0 gives 0 only if the message begins with "line ", so each refusal
      // must name a line.
      EXPECT_EQ(p.error.rfind("line ", 0), 0u) << p.error;
    }
  }
}

}  // namespace
}  // namespace kv
