// Helpers for the tests of the PAL files: a machine in PAL mode with a given type and brand,
// loads and saves through the L and S commands with the main loop's clean-up behind them,
// random maps, and a readable account of where two maps part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "pal/pal_files.hpp"
#include "support/test_machine.hpp"

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

// Type codes the tests name.
namespace type {
inline constexpr std::uint8_t k10H8 = 1;
inline constexpr std::uint8_t k16L8 = 7;
inline constexpr std::uint8_t k16R8 = 8;
inline constexpr std::uint8_t k16R6 = 9;
inline constexpr std::uint8_t k16R4 = 10;
inline constexpr std::uint8_t k16P8 = 16;
inline constexpr std::uint8_t k16LD8 = 20;
inline constexpr std::uint8_t k12L10 = 24;
inline constexpr std::uint8_t k20X10 = 31;
inline constexpr std::uint8_t k20L8 = 35;
inline constexpr std::uint8_t k20R6 = 36;
inline constexpr std::uint8_t k20R4 = 37;
inline constexpr std::uint8_t k20RS4 = 38;
}  // namespace type

inline constexpr std::uint8_t kMmi = 1;
inline constexpr std::uint8_t kNsStandard = 2;

// The machine as the PAL main loop leaves it between commands.
inline void EnterPal(TestMachine& t, std::uint8_t type, std::uint8_t brand = kMmi) {
  Machine& m = t.m();
  m.settings.WorkMode = 1;
  m.settings.PalType = type;
  m.settings.PalBrand = brand;
  SetTypeGeometry(m);
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = m.geometry.patternBytes;
}

// Runs L (or S) with the format letter and the file name typed, then the main loop's
// NormalisePattern. False when the command asked for more keys than it was given.
inline bool PalLoad(TestMachine& t, char format, const std::string& name = "IN.JED") {
  t.type(std::string(1, format) + "\r" + name + "\r");
  if (t.run(PalLoadCommand).has_value()) return false;
  NormalisePattern(t.m());
  return true;
}

inline bool PalLoadText(TestMachine& t, std::string_view text, char format = 'J') {
  t.writeFile("IN.JED", text);
  return PalLoad(t, format);
}

inline bool PalSave(TestMachine& t, char format, const std::string& name = "OUT.JED") {
  t.type(std::string(1, format) + "\r" + name + "\r");
  if (t.run(PalSaveCommand).has_value()) return false;
  NormalisePattern(t.m());
  return true;
}

// The text of a message row from column 20 on, trailing blanks removed.
inline std::string MessageOn(const TestMachine& t, int row) {
  const std::string text = t.trimmedRow(row);
  return text.size() > 20 ? text.substr(20) : (text.empty() ? "" : "<" + text + ">");
}

// A random map of the current type with its phantom fuses 0.
inline void RandomMap(Machine& m, std::mt19937& random) {
  for (auto& b : m.patternMemory) b = static_cast<std::uint8_t>(random());
  NormalisePattern(m);
}

// The real fuses of the current type in JEDEC order: product line by product line, input line
// by input line, phantom lines passed over.
inline std::vector<bool> RealFuses(const Machine& m) {
  std::vector<bool> fuses;
  const PalGeometry& g = m.geometry;
  for (int p = 0; p < g.productLines; ++p) {
    if (IsPhantomProduct(m, p)) continue;
    for (int i = 0; i < g.inputLines; ++i)
      if (!IsPhantomInput(m, i))
        fuses.push_back(
            m.patternMemory[static_cast<std::size_t>(p * g.bytesPerLine + i / 8)] >> (i % 8) & 1);
  }
  return fuses;
}

// Empty when the maps agree in their first `size` bytes; otherwise the first byte where they
// part.
inline std::string MapDifference(const PatternMemory& got, const PatternMemory& want,
                                 std::size_t size = kPatternSize) {
  for (std::size_t i = 0; i < size && i < got.size(); ++i)
    if (got[i] != want[i]) {
      char text[64];
      std::snprintf(text, sizeof text, "byte %zu is %02X, should be %02X", i, got[i], want[i]);
      return text;
    }
  return {};
}

// Bytes as they can be read in a failure message: control characters as \xNN.
inline std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", u);
      out += code;
    }
  }
  return out;
}

inline std::string Text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace kv::test
