// The PAL-mode readers on damaged and hostile files: every load ends with the file closed,
// touches nothing outside the pattern memory and the type, leaves its own messages or none,
// and after the main loop's clean-up every phantom fuse is 0.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "robustness/mutator.hpp"
#include "testkit/hex_text.hpp"
#include "testkit/pal_load_checks.hpp"
#include "testkit/robust_machine.hpp"

namespace kv::robust {
namespace {

using test::Hex2;

constexpr std::array<std::string_view, 12> kNames = {"16L8",  "10H8",  "20L8",  "16P8",
                                                     "20RS4", "16LD8", "12L10", "pal16r8",
                                                     "16L8A", "",      "20X10", "18L4"};

// A JEDEC file as design tools write them: a banner, a header that may name a type, and the
// fields in some order, with and without a C field.
Bytes ValidJedec(Mutator& mu) {
  std::string text;
  if (mu.chance(30)) text += "Fuse plot\r\n";
  text += "\x02";
  if (mu.chance(80)) text += "PAL" + std::string(kNames[mu.pick(0, kNames.size() - 1)]);
  text += mu.chance(50) ? "\r\nDESIGN*\r\n" : "*\r\n";
  if (mu.chance(40))
    text.append("QP20* QF").append(std::to_string(mu.pick(0, 3300))).append("*\r\n");
  if (mu.chance(50)) text += mu.chance(50) ? "F0*\r\n" : "F1*\r\n";
  if (mu.chance(20)) text += "N NOTE PINS A:1 B:2*\r\n";
  for (unsigned n = mu.pick(0, 20); n > 0; --n) {
    text.append("L").append(std::to_string(mu.pick(0, 3300))).append(mu.chance(80) ? " " : "\r\n");
    for (unsigned k = mu.pick(1, 80); k > 0; --k) {
      text += mu.chance(50) ? '1' : '0';
      if (mu.chance(3)) text += "\r\n";
    }
    text += "*\r\n";
  }
  if (mu.chance(50))
    text.append("C").append(Hex2(mu.byte())).append(Hex2(mu.byte())).append("*\r\n");
  if (mu.chance(90))
    text +=
        "\x03"
        "1234\r\n";
  return ToBytes(text);
}

// A pattern HEX file of a 20-pin or a 24-pin map.
Bytes ValidPatternHex(Mutator& mu) {
  const bool wide = mu.chance(50);
  std::string text = "\n" + std::string(31, ' ') + ".\r\n\x02\x01\r\n";
  for (int a = 0; a < (wide ? 640 : 512); ++a) {
    text += wide ? Hex2(mu.byte() & 0x1F) : Hex2(mu.byte() & 0x0F).substr(1);
    text += " ";
    if ((a + 1) % (wide ? 20 : 32) == 0) text += ".\r\n";
  }
  return ToBytes(text + "\n" + std::string(31, ' ') + ".\r\n\x03\r\n");
}

Bytes ValidPatternIntel(Mutator& mu) {
  std::string text;
  for (unsigned n = mu.pick(1, 20); n > 0; --n) {
    Bytes data(mu.pick(0, 40));
    for (auto& b : data) b = mu.byte();
    const auto type = static_cast<std::uint8_t>(mu.chance(10) ? mu.pick(2, 3) : 0);
    text += test::IntelRecord(type, static_cast<std::uint16_t>(mu.pick(0, 700)), data) + "\r\n";
  }
  if (mu.chance(90)) text += ":00000001FF\r\n";
  return ToBytes(text);
}

std::uint8_t SomeType(Mutator& mu) {
  if (mu.chance(5)) return mu.byte();  // only a hand-made DEFAULT.SYS carries such a type
  return static_cast<std::uint8_t>(mu.pick(1, 41));
}

void RunMutations(char format, std::uint32_t seed, int iterations) {
  Mutator mu(seed);
  for (int i = 0; i < iterations; ++i) {
    PalLoadCase c;
    c.format = format;
    const Bytes valid = format == 'J'   ? ValidJedec(mu)
                        : format == 'H' ? ValidPatternHex(mu)
                                        : ValidPatternIntel(mu);
    c.file = mu.chance(15) ? valid : mu.mutate(valid, 4);
    c.palType = SomeType(mu);
    c.palBrand = mu.chance(5) ? mu.byte() : static_cast<std::uint8_t>(mu.pick(1, 2));
    c.readFailAt = mu.chance(5) ? mu.pick(1, 4) : 0;
    c.fill = mu.byte();
    const std::string failure = CheckPalLoad(c);
    ASSERT_EQ(failure, "") << "iteration " << i << ", type " << int{c.palType} << ", brand "
                           << int{c.palBrand} << ", read failure " << c.readFailAt << ", file \""
                           << Printable(c.file, 2000) << "\"";
  }
}

TEST(PalReadersRobustness, DamagedJedecFiles) {
  RunMutations('J', 0x7EDEC, 800);
}

TEST(PalReadersRobustness, DamagedPatternHexFiles) {
  RunMutations('H', 0x9A7E, 300);
}

TEST(PalReadersRobustness, DamagedPatternIntelHexFiles) {
  RunMutations('I', 0x1A7E1, 500);
}

TEST(PalReadersRobustness, RandomBytesInEveryFormat) {
  Mutator mu(0xFA1);
  for (int i = 0; i < 400; ++i) {
    PalLoadCase c;
    c.format = std::array{'J', 'H', 'I', 'B'}[i % 4];
    c.file.resize(mu.chance(10) ? mu.pick(0, 5000) : mu.pick(0, 600));
    for (auto& b : c.file) b = mu.byte();
    c.palType = SomeType(mu);
    c.palBrand = static_cast<std::uint8_t>(mu.pick(1, 2));
    c.readFailAt = mu.chance(10) ? mu.pick(1, 3) : 0;
    c.fill = mu.byte();
    const std::string failure = CheckPalLoad(c);
    ASSERT_EQ(failure, "") << "iteration " << i << ", format " << c.format << ", " << c.file.size()
                           << " bytes";
  }
}

TEST(PalReadersRobustness, HostileFilesInEveryFormat) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::string ones(4000, '1');
  const std::vector<Case> cases = {
      {"a lone STX", ToBytes("\x02")},
      {"STX and ETX", ToBytes("\x02\x03")},
      {"a name of 200 characters", ToBytes("\x02PAL" + std::string(200, '8') + "*L0 1*\x03")},
      {"a name of 200 characters and no star", ToBytes("\x02PAL" + std::string(200, 'L'))},
      {"NUL bytes in the header", ToBytes(std::string("\x02PAL\0\0\0\0*F1*\x03", 13))},
      {"NUL bytes as digits", ToBytes(std::string("\x02*L0 \0\0\0*\x03", 11))},
      {"fuse numbers beyond the limit", ToBytes("\x02*L99999999 1*L3199 11*L65535 1*\x03")},
      {"a fuse list longer than any map", ToBytes("\x02*L0 " + ones + "*\x03")},
      {"a QF of five digits", ToBytes("\x02*QF65536*\x03")},
      {"no ETX", ToBytes("\x02PAL20RS4*F1*L0 1*")},
      {"a truncated JEDEC file", ToBytes("\x02PAL16L8*\r\nL0000 0101")},
      {"a type switch to a 24-pin type then F1",
       ToBytes("\x02PAL20L10*F1*L1599 1*QF1600*C0000*\x03")},
      {"colons only", ToBytes(std::string(3000, ':'))},
      {"a huge Intel count", ToBytes(":FF000000" + std::string(600, '0') + "\r\n")},
      {"an Intel record at FFFF", ToBytes(":01FFFF0000\r\n:00000001FF\r\n")},
      {"a HEX file with STX at the end of the first record",
       ToBytes(std::string(255, ' ') + "\x02\n0 0 0")},
      {"a 24-pin HEX item cut short", ToBytes("\x02\x01\r\n1")},
      {"64 KiB of FF", Bytes(65536, 0xFF)},
      {"64 KiB of zero bytes", Bytes(65536, 0x00)},
      {"257 bytes", Bytes(257, 0x43)},
      {"401 bytes", Bytes(401, 0x44)},
  };
  for (const Case& k : cases) {
    for (char format : {'J', 'H', 'I', 'B'}) {
      for (std::uint8_t type : {1, 7, 20, 24, 38, 41, 0, 200}) {
        for (unsigned readFailAt : {0u, 2u}) {
          PalLoadCase c;
          c.format = format;
          c.file = k.file;
          c.palType = type;
          c.palBrand = type == 41 ? 2 : 1;
          c.readFailAt = readFailAt;
          EXPECT_EQ(CheckPalLoad(c), "") << k.name << ", format " << format << ", type "
                                         << int{type} << ", read failure " << readFailAt;
        }
      }
    }
  }
}

// The STX hunt and the Intel HEX reader's hunt for a record go through a file of 100 MB to its
// end, and stop there; the HEX reader looks at its first record only, and a binary file that
// size is refused. Two tests, so that the two long hunts can run side by side.
void LoadAHundredMegabytes(char format) {
  PalLoadCase c;
  c.format = format;
  c.file.assign(100u << 20, 'A');
  EXPECT_EQ(CheckPalLoad(c), "") << format;
}

TEST(PalReadersRobustness, AHundredMegabytesWithoutAnStx) {
  LoadAHundredMegabytes('J');
}

TEST(PalReadersRobustness, AHundredMegabytesInTheOtherFormats) {
  for (char format : {'I', 'H', 'B'}) LoadAHundredMegabytes(format);
}

}  // namespace
}  // namespace kv::robust
