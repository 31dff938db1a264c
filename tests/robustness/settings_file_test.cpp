// DEFAULT.SYS of any contents: a bad file gives the defaults, a valid one is taken as it is, and
// whatever values a valid file carries, the UART set-up, both status panels, both menus and both
// option screens work on them without reading past a table, and show a name or "?".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/mutator.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::robust {
namespace {

const Bytes kDefaults = {0x00, 0x08, 0x00, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x40,
                         0x00, 0x00, 0x01, 0x01, 0x19, 0x03, 0x01, 0x01, 0x74};

// Keys for the menus and option screens: the bar moved both ways, letters of every group,
// Backspace, keys that mean nothing, and Enter.
const std::vector<std::string> kKeyScripts = {
    "",
    "\r",
    std::string("\0\x48\0\x48\r", 5),
    std::string("\0\x50\0\x50\0\x50\r", 7),
    "AEPQ\r",
    "dOq\x08\x08\x08"
    "BkN\r",
    "zZ9!\x7F\r",
    "X",
    "CMHO\r",
};

// Each field of a valid file in turn takes values at and around the ends of every range and
// table, with the checksum set right so that the file is taken.
TEST(SettingsFileRobustness, EveryFieldOutOfItsRange) {
  const std::vector<std::uint8_t> values = {0, 1, 2, 5, 10, 11, 19, 20, 24, 41, 42, 255};
  unsigned n = 0;
  for (std::size_t offset = 0; offset + 1 < kSettingsSize; ++offset) {
    for (std::uint8_t value : values) {
      Bytes file = kDefaults;
      file[offset] = value;
      SettingsCase c;
      c.file = WithSettingsChecksum(file);
      c.scanPort = static_cast<std::uint8_t>(n % 2);
      c.keys = kKeyScripts[n++ % kKeyScripts.size()];
      EXPECT_EQ(CheckSettings(c), "") << "byte " << offset << " = " << unsigned{value};
    }
  }
}

TEST(SettingsFileRobustness, DamagedFiles) {
  Mutator mu(0xDEF5);
  for (int i = 0; i < 180; ++i) {
    Bytes file = kDefaults;
    if (mu.chance(50)) {
      for (auto& b : file) b = mu.byte();
    }
    file = mu.mutate(file, 3);
    if (mu.chance(50)) file = WithSettingsChecksum(file);
    SettingsCase c;
    if (!mu.chance(5)) c.file = file;
    c.scanPort = static_cast<std::uint8_t>(mu.pick(0, 3));
    c.keys = kKeyScripts[mu.pick(0, kKeyScripts.size() - 1)];
    if (mu.chance(30)) {
      c.keys.clear();
      for (unsigned k = mu.pick(1, 12); k > 0; --k) c.keys += static_cast<char>(mu.byte());
    }
    ASSERT_EQ(CheckSettings(c), "")
        << "iteration " << i << ", file \"" << (c.file ? Printable(*c.file) : "none") << "\"";
  }
}

// Files that are not 18 bytes, or whose sum is off, are never taken, not even in part.
TEST(SettingsFileRobustness, WrongSizesAndSums) {
  for (std::size_t size : {0u, 1u, 17u, 19u, 36u, 256u, 70000u}) {
    SettingsCase c;
    Bytes file(size, 0x01);
    if (size >= kSettingsSize) std::copy(kDefaults.begin(), kDefaults.end(), file.begin());
    c.file = file;
    EXPECT_EQ(CheckSettings(c), "") << size << " bytes";
  }
  for (unsigned off = 1; off < 256; off += 17) {
    Bytes file = WithSettingsChecksum({1, 19, 1, 0, 5, 0x34, 0x12, 0, 0, 0, 0, 0, 9, 9, 9, 41, 2});
    file[17] = static_cast<std::uint8_t>(file[17] + off);
    SettingsCase c;
    c.file = file;
    c.scanPort = 1;
    EXPECT_EQ(CheckSettings(c), "") << "checksum off by " << off;
  }
}

}  // namespace
}  // namespace kv::robust
