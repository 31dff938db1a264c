// Helpers for the tests of the buffer's text formats: load a file text through the L command,
// save a block through the S command, and describe the buffer that a load should leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "buffer/load_save.hpp"
#include "core/machine.hpp"
#include "support/test_machine.hpp"
#include "testkit/hex_text.hpp"

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

// What the buffer holds before a load, so that every byte a load stores shows.
inline constexpr std::uint8_t kUntouched = 0x5A;

// Bytes stored at an address.
struct Stored {
  std::uint16_t address;
  Bytes bytes;
};

// The untouched buffer with `stored` in it.
inline DeviceBuffer BufferWith(const std::vector<Stored>& stored, std::uint8_t fill = kUntouched) {
  DeviceBuffer b;
  b.fill(fill);
  for (const Stored& s : stored)
    for (std::size_t i = 0; i < s.bytes.size(); ++i) b[(s.address + i) & 0xFFFF] = s.bytes[i];
  return b;
}

// Empty when equal; otherwise where they part and the bytes around it.
inline std::string BufferDifference(const DeviceBuffer& got, const DeviceBuffer& want) {
  std::size_t i = 0;
  while (i < got.size() && got[i] == want[i]) ++i;
  if (i == got.size()) return {};
  std::size_t differing = 0;
  for (std::size_t j = i; j < got.size(); ++j) differing += got[j] != want[j];
  std::string text = std::to_string(differing) + " bytes differ, the first at " + Hex4(i) + ":";
  char cell[16];
  for (std::size_t j = i; j < got.size() && j < i + 8; ++j) {
    std::snprintf(cell, sizeof cell, " %02X/%02X", got[j], want[j]);
    text += cell;
  }
  return text + " (got/want)";
}

// The message the command left at row 23, column 20 (row 23 trimmed, from column 20 on).
inline std::string MessageAt23(const TestMachine& t) {
  const std::string row = t.trimmedRow(23);
  return row.size() > 20 ? row.substr(20) : row;
}

// Runs the L command on a file of `text` named T.TXT with the format letter and base address
// typed, the buffer preset to kUntouched. False when the command did not come back.
inline bool LoadText(TestMachine& t, char format, std::uint16_t base, std::string_view text) {
  t.writeFile("T.TXT", text);
  t.m().deviceBuffer.fill(kUntouched);
  t.type(std::string(1, format) + "\r" + Hex4(base) + "\r" + "T.TXT\r");
  return !t.run(LoadFileCommand).has_value();
}

// Runs the S command for a block in the format; the saved file is OUT.TXT.
inline bool SaveBlockAs(TestMachine& t, char format, std::uint16_t address, std::uint16_t length) {
  t.type(std::string(1, format) + "\r" + Hex4(address) + "\r" + Hex4(length) + "\r" + "OUT.TXT\r");
  return !t.run(SaveFileCommand).has_value();
}

inline std::string FileText(const TestMachine& t, const std::string& name) {
  const Bytes bytes = t.readFile(name);
  return {bytes.begin(), bytes.end()};
}

// Deterministic bytes without a short period.
inline Bytes Noise(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  return out;
}

inline void FillWithNoise(Machine& m, std::uint32_t seed) {
  const Bytes noise = Noise(kDeviceBufferSize, seed);
  std::copy(noise.begin(), noise.end(), m.deviceBuffer.begin());
}

// A file text, the base address typed for it, what must land in the buffer and the message
// that must end the load (empty for a quiet end).
struct TextLoadCase {
  std::string what;
  std::uint16_t base;
  std::string text;
  std::vector<Stored> stored;
  std::string message;
};

// Loads each case's text in `format` through the load command on a fresh machine and checks
// the buffer, the message, its bell and that the file ends closed.
template <std::size_t N>
void ExpectTextLoads(char format, const TextLoadCase (&cases)[N]) {
  for (const TextLoadCase& c : cases) {
    SCOPED_TRACE(c.what + "\n" + c.text);
    TestMachine t;
    ASSERT_TRUE(LoadText(t, format, c.base, c.text)) << t.picture();
    EXPECT_EQ(BufferDifference(t.m().deviceBuffer, BufferWith(c.stored)), "");
    EXPECT_EQ(MessageAt23(t), c.message);
    EXPECT_EQ(t.trimmedRow(24), "");
    EXPECT_EQ(t.m().screen.bells(), c.message.empty() ? 0u : 1u) << "a message beeps";
    EXPECT_FALSE(t.m().file.fcb.handle) << "the file is closed at every end";
  }
}

}  // namespace kv::test
