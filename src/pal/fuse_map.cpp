// The fuse map geometry, the phantom line lists, the phantom clean-up, the JEDEC fuse numbering
// and the fuse checksum.
#include "pal/fuse_map.hpp"

#include <algorithm>

#include "core/machine.hpp"
#include "pal/pal_types.hpp"

namespace kv {

namespace {

// Range lists: a byte below 80h is one line, a byte of 80h or more opens a range whose last
// line is the next byte; ascending; FFh ends the list.
constexpr std::array<std::uint8_t, 1> kEmptyList = {0xFF};

constexpr std::array<std::uint8_t, 13> kInput1 = {0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x12,
                                                  0x13, 0x16, 0x17, 0x1A, 0x1B, 0xFF};
constexpr std::array<std::uint8_t, 9> kInput2 = {0x0A, 0x0B, 0x0E, 0x0F, 0x12,
                                                 0x13, 0x16, 0x17, 0xFF};
constexpr std::array<std::uint8_t, 5> kInput3 = {0x0E, 0x0F, 0x12, 0x13, 0xFF};
constexpr std::array<std::uint8_t, 17> kInput4 = {0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F,
                                                  0x12, 0x13, 0x16, 0x17, 0x1A, 0x1B,
                                                  0x1E, 0x1F, 0x22, 0x23, 0xFF};
constexpr std::array<std::uint8_t, 13> kInput5 = {0x0A, 0x0B, 0x0E, 0x0F, 0x12, 0x13, 0x16,
                                                  0x17, 0x1A, 0x1B, 0x1E, 0x1F, 0xFF};
constexpr std::array<std::uint8_t, 9> kInput6 = {0x0E, 0x0F, 0x12, 0x13, 0x16,
                                                 0x17, 0x1A, 0x1B, 0xFF};
constexpr std::array<std::uint8_t, 5> kInput7 = {0x12, 0x13, 0x16, 0x17, 0xFF};

constexpr std::array<std::span<const std::uint8_t>, 8> PhantomInputLists = {
    kEmptyList, kInput1, kInput2, kInput3, kInput4, kInput5, kInput6, kInput7};

constexpr std::array<std::uint8_t, 17> kProduct1 = {0x82, 0x07, 0x8A, 0x0F, 0x92, 0x17,
                                                    0x9A, 0x1F, 0xA2, 0x27, 0xAA, 0x2F,
                                                    0xB2, 0x37, 0xBA, 0x3F, 0xFF};
constexpr std::array<std::uint8_t, 15> kProduct2 = {0x80, 0x07, 0x8C, 0x0F, 0x92, 0x17, 0x9A, 0x1F,
                                                    0xA2, 0x27, 0xAA, 0x2F, 0xB4, 0x3F, 0xFF};
constexpr std::array<std::uint8_t, 11> kProduct3 = {0x80, 0x0F, 0x94, 0x17, 0x9C, 0x1F,
                                                    0xA4, 0x27, 0xAC, 0x3F, 0xFF};
constexpr std::array<std::uint8_t, 5> kProduct4 = {0x80, 0x17, 0xA8, 0x3F, 0xFF};
constexpr std::array<std::uint8_t, 21> kProduct5 = {0x82, 0x07, 0x8A, 0x0F, 0x92, 0x17, 0x9A,
                                                    0x1F, 0xA2, 0x27, 0xAA, 0x2F, 0xB2, 0x37,
                                                    0xBA, 0x3F, 0xC2, 0x47, 0xCA, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 19> kProduct6 = {0x80, 0x07, 0x8C, 0x0F, 0x92, 0x17, 0x9A,
                                                    0x1F, 0xA2, 0x27, 0xAA, 0x2F, 0xB2, 0x37,
                                                    0xBA, 0x3F, 0xC4, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 15> kProduct7 = {0x80, 0x0F, 0x94, 0x17, 0x9C, 0x1F, 0xA2, 0x27,
                                                    0xAA, 0x2F, 0xB4, 0x37, 0xBC, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 11> kProduct8 = {0x80, 0x17, 0x1E, 0x1F, 0xA4, 0x27,
                                                    0xAC, 0x2F, 0xB6, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 5> kProduct9 = {0x80, 0x1F, 0xB0, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 21> kProduct10 = {0x84, 0x07, 0x8C, 0x0F, 0x94, 0x17, 0x9C,
                                                     0x1F, 0xA4, 0x27, 0xAC, 0x2F, 0xB4, 0x37,
                                                     0xBC, 0x3F, 0xC4, 0x47, 0xCC, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 5> kProduct11 = {0x80, 0x07, 0xC8, 0x4F, 0xFF};

constexpr std::array<std::span<const std::uint8_t>, 12> PhantomProductLists = {
    kEmptyList, kProduct1, kProduct2, kProduct3, kProduct4,  kProduct5,
    kProduct6,  kProduct7, kProduct8, kProduct9, kProduct10, kProduct11};

}  // namespace

bool InRangeList(std::span<const std::uint8_t> list, int line) {
  for (std::size_t i = 0; i < list.size();) {
    const std::uint8_t entry = list[i];
    if (entry == 0xFF) return false;
    if (entry < 0x80) {
      if (line == entry) return true;
      ++i;
      continue;
    }
    if (i + 1 >= list.size()) return false;
    const int first = entry & 0x7F;
    const int last = list[i + 1];
    if (line < first) return false;
    if (line <= last) return true;
    i += 2;
  }
  return false;
}

PalGeometry GeometryOf(std::uint8_t palType) {
  PalGeometry g;
  const bool twentyPin = palType <= 23;
  g.inputLines = twentyPin ? 32 : 40;
  g.productLines = twentyPin ? 64 : 80;
  g.patternBytes = twentyPin ? 256 : 400;
  g.bytesPerLine = twentyPin ? 4 : 5;
  g.pinClass = twentyPin ? 0 : 1;
  // A type number outside the catalogue (only a DEFAULT.SYS can carry one) has no phantoms,
  // and every fuse of its shape counts as real.
  const PalTypeInfo* info = FindPalType(palType);
  g.phantomInputList = PhantomInputLists[info ? info->phantomInputList : 0];
  g.phantomProductList = PhantomProductLists[info ? info->phantomProductList : 0];
  g.realInputLines = info ? info->realInputLines : g.inputLines;
  g.realProductLines = info ? info->realProductLines : g.productLines;
  return g;
}

bool IsPhantomInput(const PalGeometry& g, int inputLine) {
  return InRangeList(g.phantomInputList, inputLine);
}

bool IsPhantomProduct(const PalGeometry& g, int productLine) {
  return InRangeList(g.phantomProductList, productLine);
}

bool IsFuseBlown(const PalGeometry& g, const PatternMemory& map, int productLine, int inputLine) {
  const FuseBit f = FuseAddress(g, productLine, inputLine);
  return (map[f.byteIndex] >> f.bit & 1) != 0;
}

void SetFuseBlown(const PalGeometry& g, PatternMemory& map, int productLine, int inputLine,
                  bool blown) {
  const FuseBit f = FuseAddress(g, productLine, inputLine);
  const auto mask = static_cast<std::uint8_t>(1u << f.bit);
  map[f.byteIndex] =
      static_cast<std::uint8_t>(blown ? map[f.byteIndex] | mask : map[f.byteIndex] & ~mask);
}

void NormalisePattern(const PalGeometry& g, PatternMemory& map) {
  for (int p = 0; p < g.productLines; ++p) {
    const std::size_t lineStart = static_cast<std::size_t>(p) * g.bytesPerLine;
    if (IsPhantomProduct(g, p)) {
      std::fill_n(map.begin() + static_cast<std::ptrdiff_t>(lineStart), g.bytesPerLine,
                  std::uint8_t{0});
      continue;
    }
    for (int i = 0; i < g.inputLines; ++i)
      if (IsPhantomInput(g, i)) SetFuseBlown(g, map, p, i, false);
  }
}

std::optional<FuseLocation> LocateJedecFuse(const PalGeometry& g, int n) {
  if (n < 0 || n >= JedecFuseCount(g)) return std::nullopt;
  // Whole real product lines first, then real input lines within the line.
  int c = n + 1;
  for (int p = 0; p < g.productLines; ++p) {
    if (IsPhantomProduct(g, p)) continue;
    if (c > g.realInputLines) {
      c -= g.realInputLines;
      continue;
    }
    for (int i = 0; i < g.inputLines; ++i)
      if (!IsPhantomInput(g, i) && --c == 0) return FuseLocation{p, i};
    break;
  }
  return std::nullopt;  // unreachable while the RealFuseTable matches the phantom lists
}

std::uint16_t FuseChecksum(const PalGeometry& g, const PatternMemory& map, int count) {
  unsigned sum = 0;
  unsigned word = 0;
  int n = 0;
  ForEachRealFuse(g, [&](int p, int i) {
    if (n >= count) return;
    if (IsFuseBlown(g, map, p, i)) word |= 1u << (n % 8);
    if (++n % 8 == 0) {
      sum += word;
      word = 0;
    }
  });
  sum += word;  // the last, partly filled word (0 when count is a multiple of 8)
  return static_cast<std::uint16_t>(sum);
}

void SetTypeGeometry(Machine& m) {
  m.geometry = GeometryOf(m.settings.PalType);
}

bool IsPhantomInput(const Machine& m, int inputLine) {
  return IsPhantomInput(m.geometry, inputLine);
}

bool IsPhantomProduct(const Machine& m, int productLine) {
  return IsPhantomProduct(m.geometry, productLine);
}

FuseBit FuseAddress(const Machine& m, int productLine, int inputLine) {
  return FuseAddress(m.geometry, productLine, inputLine);
}

void NormalisePattern(Machine& m) {
  NormalisePattern(m.geometry, m.patternMemory);
}

void ClearPattern(Machine& m) {
  m.patternMemory.fill(0);
}

void FillPattern(Machine& m, std::uint8_t value) {
  m.patternMemory.fill(value);
}

std::optional<FuseLocation> LocateJedecFuse(const Machine& m, int n) {
  return LocateJedecFuse(m.geometry, n);
}

std::uint16_t FuseChecksum(const Machine& m, int count) {
  return FuseChecksum(m.geometry, m.patternMemory, count);
}

}  // namespace kv
