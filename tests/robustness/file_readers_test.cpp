// The buffer's file readers on damaged and hostile files: every load ends with the file
// closed, reads no record twice, touches neither the pattern memory nor the menu area, and
// leaves a known message or none; where the damage keeps the text hexadecimal, the buffer and
// the message are exactly what a reference reading of the file gives.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "robustness/mutator.hpp"
#include "testkit/hex_text.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::robust {
namespace {

// ---- Valid files to start from ---------------------------------------------------------------

using test::IntelRecord;
using test::SRecord;

// Data records at random places (some running up to FFFF), address records, comments and
// blank lines between them, and usually the end record.
Bytes ValidIntelHex(Mutator& mu) {
  std::string text;
  if (mu.chance(20)) text += "; made by hand\r\n";
  unsigned address = mu.chance(30) ? 0xC000 : mu.pick(0, 0xFFFF);
  for (unsigned n = mu.pick(1, 30); n > 0; --n) {
    if (mu.chance(10)) {
      text += IntelRecord(mu.pick(2, 3), 0, {mu.byte(), mu.byte()});
    } else {
      Bytes data(mu.pick(0, mu.chance(10) ? 255 : 32));
      for (auto& b : data) b = mu.byte();
      text += IntelRecord(0, address & 0xFFFF, data);
      address += static_cast<unsigned>(data.size());
      if (mu.chance(10)) address = mu.pick(0xFF00, 0xFFFF);
    }
    text += mu.chance(80) ? "\r\n" : mu.chance(50) ? "\n" : "";
    if (mu.chance(5)) text += "\r\n";
  }
  if (mu.chance(90)) text += ":00000001FF\r\n";
  return ToBytes(text);
}

Bytes ValidSRecords(Mutator& mu) {
  std::string text;
  if (mu.chance(10)) text += SRecord('0', 0, ToBytes("HDR")) + "\r\n";  // refused at once
  unsigned address = mu.chance(30) ? 0xC000 : mu.pick(0, 0xFFFF);
  for (unsigned n = mu.pick(1, 30); n > 0; --n) {
    Bytes data(mu.pick(0, mu.chance(10) ? 250 : 32));
    for (auto& b : data) b = mu.byte();
    const bool s2 = mu.chance(30);
    text += SRecord(s2 ? '2' : '1', (s2 ? mu.pick(0, 255) << 16 : 0) | (address & 0xFFFF), data);
    address += static_cast<unsigned>(data.size());
    if (mu.chance(10)) address = mu.pick(0xFF00, 0xFFFF);
    text += mu.chance(80) ? "\r\n" : "\n";
  }
  if (mu.chance(90)) text += mu.chance(50) ? "S9030000FC\r\n" : "S804000000FB\r\n";
  return ToBytes(text);
}

// Makes the checksum of every complete record right again: the last digit pair behind a
// record start, over the pairs before it.
void FixChecksums(Bytes& text, std::uint8_t start, bool sRecord) {
  auto digit = [](std::uint8_t c) { return test::HexDigitValue(static_cast<char>(c)); };
  auto isDigit = [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != start) continue;
    std::size_t from = i + (sRecord ? 2 : 1);
    std::size_t end = from;
    while (end < text.size() && isDigit(text[end])) ++end;
    const std::size_t pairs = (end - from) / 2;
    if (from > text.size() || pairs < 2) continue;
    unsigned sum = 0;
    for (std::size_t p = 0; p + 1 < pairs; ++p)
      sum += digit(text[from + 2 * p]) * 16 + digit(text[from + 2 * p + 1]);
    const std::string fixed = test::Hex2(sRecord ? ~sum : 0x100 - (sum & 0xFF));
    text[from + 2 * (pairs - 1)] = static_cast<std::uint8_t>(fixed[0]);
    text[from + 2 * (pairs - 1) + 1] = static_cast<std::uint8_t>(fixed[1]);
  }
}

std::uint16_t SomeBase(Mutator& mu) {
  const unsigned roll = mu.pick(1, 100);
  if (roll <= 45) return 0;
  if (roll <= 65) return 0xC000;
  if (roll <= 75) return static_cast<std::uint16_t>(mu.pick(0xFF00, 0xFFFF));
  return static_cast<std::uint16_t>(mu.pick(0, 0xFFFF));
}

// ---- Damaged files ---------------------------------------------------------------------------

void RunMutations(LoadFormat format, std::uint32_t seed, int iterations) {
  Mutator mu(seed);
  const bool sRecords = format == LoadFormat::SRecord;
  const std::uint8_t start = sRecords ? 'S' : ':';
  for (int i = 0; i < iterations; ++i) {
    LoadCase c;
    c.format = format;
    const Bytes valid = sRecords ? ValidSRecords(mu) : ValidIntelHex(mu);
    c.file = mu.chance(10)
                 ? valid
                 : mu.mutate(valid, 4, [&](Bytes& b) { FixChecksums(b, start, sRecords); });
    c.address = SomeBase(mu);
    c.readFailAt = mu.chance(5) ? mu.pick(1, 4) : 0;
    c.fill = mu.chance(50) ? 0xFF : mu.byte();
    const std::string failure = CheckBufferLoad(c);
    ASSERT_EQ(failure, "") << "iteration " << i << ", base " << c.address << ", read failure "
                           << c.readFailAt << ", file \"" << Printable(c.file, 2000) << "\"";
  }
}

TEST(FileReadersRobustness, DamagedIntelHexFiles) {
  RunMutations(LoadFormat::IntelHex, 0x1E7E1, 800);
}

TEST(FileReadersRobustness, DamagedSRecordFiles) {
  RunMutations(LoadFormat::SRecord, 0x5EC0D, 800);
}

// Random bytes make the text readers skip to the end, so these mostly show that a file with no
// record start, or a start in the zero fill, ends with the data error.
TEST(FileReadersRobustness, RandomBytesInEveryFormat) {
  Mutator mu(0xB1A5);
  for (int i = 0; i < 450; ++i) {
    LoadCase c;
    c.format = std::array{LoadFormat::IntelHex, LoadFormat::SRecord, LoadFormat::Binary}[i % 3];
    c.file.resize(mu.chance(10) ? mu.pick(0, 70000) : mu.pick(0, 700));
    for (auto& b : c.file) b = mu.byte();
    c.address = SomeBase(mu);
    c.readFailAt = mu.chance(10) ? mu.pick(1, 3) : 0;
    c.fill = mu.byte();
    const std::string failure = CheckBufferLoad(c);
    ASSERT_EQ(failure, "") << "iteration " << i << ", format " << static_cast<char>(c.format)
                           << ", address " << c.address << ", " << c.file.size() << " bytes";
  }
}

// Files that a careless reader trips over: nothing but FFh or zero bytes, the record start
// and nothing else, huge counts, records that run past FFFF, a line longer than any record,
// and sizes on either side of the record size and the buffer size.
TEST(FileReadersRobustness, HostileFilesInEveryFormat) {
  const std::string longLine = ":" + std::string(100000, 'F');
  struct Case {
    const char* name;
    Bytes file;
  };
  const std::vector<Case> cases = {
      {"one byte FF", Bytes(1, 0xFF)},
      {"64 KiB of FF", Bytes(65536, 0xFF)},
      {"64 KiB of zero bytes", Bytes(65536, 0x00)},
      {"70,000 bytes of FF", Bytes(70000, 0xFF)},
      {"255 bytes", Bytes(255, 0x41)},
      {"256 bytes", Bytes(256, 0x42)},
      {"257 bytes", Bytes(257, 0x43)},
      {"a lone colon", ToBytes(":")},
      {"a lone S", ToBytes("S")},
      {"colons only", ToBytes(std::string(3000, ':'))},
      {"S1 only", ToBytes("S1S1S1S1S1S1S1S1S1S1")},
      {"a huge count", ToBytes(":FF000000" + std::string(20, '0') + "\r\n")},
      {"a huge S count", ToBytes("S1FF0000" + std::string(20, '0') + "\r\n")},
      {"S1 count 00", ToBytes("S10000000000\r\nS9030000FC\r\n")},
      {"S2 count 03", ToBytes("S203000000FC\r\nS9030000FC\r\n")},
      {"count FF at FFF0", ToBytes(":FFFFF000" + std::string(600, '1') + "\r\n")},
      {"S2 count FF at FFF0", ToBytes("S2FF00FFF0" + std::string(600, '2') + "\r\n")},
      {"a record of 255 bytes across records",
       ToBytes(std::string(250, ' ') + ":FF010000" + std::string(510, 'A') + "B1\r\n:00000001FF")},
      {"a very long line", ToBytes(longLine)},
      {"lower-case digits", ToBytes(":03010000aabbcc00\r\n:00000001FF\r\n")},
      {"an end record cut short", ToBytes(":000000")},
      {"type FF", ToBytes(":000000FF01\r\n")},
      {"S3 and S7", ToBytes("S30500000000FA\r\nS70500000000FA\r\n")},
  };
  for (const Case& k : cases) {
    for (LoadFormat format : {LoadFormat::IntelHex, LoadFormat::SRecord, LoadFormat::Binary}) {
      for (std::uint16_t address : {0x0000, 0xC000, 0xFFFF}) {
        for (unsigned readFailAt : {0u, 2u}) {
          LoadCase c;
          c.format = format;
          c.file = k.file;
          c.address = address;
          c.readFailAt = readFailAt;
          c.fill = 0x5C;
          EXPECT_EQ(CheckBufferLoad(c), "")
              << k.name << ", format " << static_cast<char>(format) << ", address " << address
              << ", read failure " << readFailAt;
        }
      }
    }
  }
}

TEST(FileReadersRobustness, BinaryImagesOfEverySize) {
  Mutator mu(0xB19);
  for (int i = 0; i < 300; ++i) {
    LoadCase c;
    c.format = LoadFormat::Binary;
    const std::array<std::uint32_t, 8> sizes = {0, 1, 255, 256, 257, 65535, 65536, 65537};
    c.file.resize(mu.chance(50) ? sizes[mu.pick(0, 7)] : mu.pick(0, 70000));
    for (auto& b : c.file) b = mu.byte();
    c.address = mu.chance(30) ? static_cast<std::uint16_t>(mu.pick(0xFF00, 0xFFFF)) : SomeBase(mu);
    c.readFailAt = mu.chance(20) ? mu.pick(1, 300) : 0;
    c.fill = mu.byte();
    const std::string failure = CheckBufferLoad(c);
    ASSERT_EQ(failure, "") << "iteration " << i << ", address " << c.address << ", "
                           << c.file.size() << " bytes, read failure " << c.readFailAt;
  }
}

}  // namespace
}  // namespace kv::robust
