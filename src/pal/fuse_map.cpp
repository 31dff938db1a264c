// The fuse map geometry, the phantom line lists and the clean-up of phantom fuses.
#include "pal/fuse_map.hpp"

#include <algorithm>

#include "core/machine.hpp"
#include "devices/pal_catalogue.hpp"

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

void SetTypeGeometry(Machine& m) {
  PalGeometry& g = m.geometry;
  const bool twentyPin = m.settings.PalType <= 23;
  g.inputLines = twentyPin ? 32 : 40;
  g.productLines = twentyPin ? 64 : 80;
  g.patternBytes = twentyPin ? 256 : 400;
  g.bytesPerLine = twentyPin ? 4 : 5;
  g.pinClass = twentyPin ? 0 : 1;
  // A type number outside the catalogue (only a DEFAULT.SYS can carry one) has no phantoms.
  const PalTypeInfo* info = FindPalType(m.settings.PalType);
  g.phantomInputList = PhantomInputLists[info ? info->phantomInputList : 0];
  g.phantomProductList = PhantomProductLists[info ? info->phantomProductList : 0];
}

bool IsPhantomInput(const Machine& m, int inputLine) {
  return InRangeList(m.geometry.phantomInputList, inputLine);
}

bool IsPhantomProduct(const Machine& m, int productLine) {
  return InRangeList(m.geometry.phantomProductList, productLine);
}

void NormalisePattern(Machine& m) {
  const PalGeometry& g = m.geometry;
  for (int p = 0; p < g.productLines; ++p) {
    const std::size_t lineStart = static_cast<std::size_t>(p) * g.bytesPerLine;
    if (IsPhantomProduct(m, p)) {
      std::fill_n(m.patternMemory.begin() + static_cast<std::ptrdiff_t>(lineStart), g.bytesPerLine,
                  std::uint8_t{0});
      continue;
    }
    for (int i = 0; i < g.inputLines; ++i)
      if (IsPhantomInput(m, i))
        m.patternMemory[lineStart + static_cast<std::size_t>(i / 8)] &=
            static_cast<std::uint8_t>(~(1u << (i % 8)));
  }
}

void ClearPattern(Machine& m) {
  m.patternMemory.fill(0);
}

void FillPattern(Machine& m, std::uint8_t value) {
  m.patternMemory.fill(value);
}

}  // namespace kv
