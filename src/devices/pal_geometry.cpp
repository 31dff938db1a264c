// The phantom line lists that the PAL catalogue's lines name, and the fuse map geometry that a
// type gives.
#include "devices/pal_geometry.hpp"

#include <array>
#include <span>

#include "catalogue/pal_catalogue.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

// Range lists: a byte below 80h is one line, a byte of 80h or more opens a range whose last
// line is the next byte; ascending; FFh ends the list.
constexpr std::array<std::uint8_t, 1> kEmptyList = {0xFF};

// Twelve single lines in pairs, 6 and 7 up to 26 and 27. They leave 32 - 12 = 20 real input lines,
// the count that the catalogue gives for the types naming this list; a change here has to keep the
// two in step.
constexpr std::array<std::uint8_t, 13> kInput1 = {0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F, 0x12,
                                                  0x13, 0x16, 0x17, 0x1A, 0x1B, 0xFF};
constexpr std::array<std::uint8_t, 9> kInput2 = {0x0A, 0x0B, 0x0E, 0x0F, 0x12,
                                                 0x13, 0x16, 0x17, 0xFF};
constexpr std::array<std::uint8_t, 5> kInput3 = {0x0E, 0x0F, 0x12, 0x13, 0xFF};
// From here on the lists belong to 24-pin types, so the count is taken from 40 input lines: 40 -
// 16 = 24 real ones.
constexpr std::array<std::uint8_t, 17> kInput4 = {0x06, 0x07, 0x0A, 0x0B, 0x0E, 0x0F,
                                                  0x12, 0x13, 0x16, 0x17, 0x1A, 0x1B,
                                                  0x1E, 0x1F, 0x22, 0x23, 0xFF};
constexpr std::array<std::uint8_t, 13> kInput5 = {0x0A, 0x0B, 0x0E, 0x0F, 0x12, 0x13, 0x16,
                                                  0x17, 0x1A, 0x1B, 0x1E, 0x1F, 0xFF};
constexpr std::array<std::uint8_t, 9> kInput6 = {0x0E, 0x0F, 0x12, 0x13, 0x16,
                                                 0x17, 0x1A, 0x1B, 0xFF};
constexpr std::array<std::uint8_t, 5> kInput7 = {0x12, 0x13, 0x16, 0x17, 0xFF};

// The catalogue's phantomInputList is the position in this array, so the order must not change.
// Entry 0 is the empty list, for types whose input lines are all real.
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
// The first product list for 80 lines: ten ranges of six leave 80 - 60 = 20 real lines.
constexpr std::array<std::uint8_t, 21> kProduct5 = {0x82, 0x07, 0x8A, 0x0F, 0x92, 0x17, 0x9A,
                                                    0x1F, 0xA2, 0x27, 0xAA, 0x2F, 0xB2, 0x37,
                                                    0xBA, 0x3F, 0xC2, 0x47, 0xCA, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 19> kProduct6 = {0x80, 0x07, 0x8C, 0x0F, 0x92, 0x17, 0x9A,
                                                    0x1F, 0xA2, 0x27, 0xAA, 0x2F, 0xB2, 0x37,
                                                    0xBA, 0x3F, 0xC4, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 15> kProduct7 = {0x80, 0x0F, 0x94, 0x17, 0x9C, 0x1F, 0xA2, 0x27,
                                                    0xAA, 0x2F, 0xB4, 0x37, 0xBC, 0x4F, 0xFF};
// Mixes both forms: 1Eh and 1Fh are two single lines between ranges, so a reader must test each
// byte for 80h and not step through in pairs.
constexpr std::array<std::uint8_t, 11> kProduct8 = {0x80, 0x17, 0x1E, 0x1F, 0xA4, 0x27,
                                                    0xAC, 0x2F, 0xB6, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 5> kProduct9 = {0x80, 0x1F, 0xB0, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 21> kProduct10 = {0x84, 0x07, 0x8C, 0x0F, 0x94, 0x17, 0x9C,
                                                     0x1F, 0xA4, 0x27, 0xAC, 0x2F, 0xB4, 0x37,
                                                     0xBC, 0x3F, 0xC4, 0x47, 0xCC, 0x4F, 0xFF};
constexpr std::array<std::uint8_t, 5> kProduct11 = {0x80, 0x07, 0xC8, 0x4F, 0xFF};

// Indexed by the catalogue's phantomProductList, separately from the input lists: type 28 pairs
// input list 0 with product list 9.
constexpr std::array<std::span<const std::uint8_t>, 12> PhantomProductLists = {
    kEmptyList, kProduct1, kProduct2, kProduct3, kProduct4,  kProduct5,
    kProduct6,  kProduct7, kProduct8, kProduct9, kProduct10, kProduct11};

}  // namespace

// The lists in the result are spans over the constant arrays above, so copies of the geometry stay
// valid and nothing has to be freed.
PalGeometry GeometryOf(std::uint8_t palType) {
  const PinClassShape& shape = ShapeOf(palType);
  PalGeometry g;
  g.inputLines = shape.inputLines;
  g.productLines = shape.productLines;
  g.patternBytes = shape.patternBytes;
  g.bytesPerLine = shape.bytesPerLine;
  g.pinClass = PinClassOf(palType);
  // A type number outside the catalogue (only a DEFAULT.SYS can carry one) has no phantoms,
  // and every fuse of its shape counts as real.
  const PalTypeInfo* info = FindPalType(palType);
  // Slot 0 also serves an unknown number, so the spans always point to a list that ends in FFh.
  g.phantomInputList = PhantomInputLists[info ? info->phantomInputList : 0];
  g.phantomProductList = PhantomProductLists[info ? info->phantomProductList : 0];
  // Types 20-23 are in the catalogue with 0 real lines and keep that 0; only a number without an
  // entry falls back to the shape, such as 200, which gets 40 by 80.
  g.realInputLines = info ? info->realInputLines : g.inputLines;
  g.realProductLines = info ? info->realProductLines : g.productLines;
  return g;
}

// Has to run after each change of PalType, since the geometry is a derived copy that does not
// follow the setting by itself.
void SetTypeGeometry(Machine& m) {
  m.geometry = GeometryOf(m.settings.PalType);
}

}  // namespace kv
