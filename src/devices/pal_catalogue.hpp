// The PAL types of both brands, one line per type: name, which brand offers it, the numbers of
// its phantom input and product line lists, and its real (non-phantom) input and product lines;
// beside it the shapes of the two pin classes and the two brands. The catalogue screen, the fuse
// map geometry, the JEDEC fuse counts and the brands' exclusions all read these tables, and the
// geometry that a type gives the fuse map is derived here.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/pattern_memory.hpp"

namespace kv {

class Machine;

// What a pin class fixes: the fuse map of its largest device (PalGeometry's shape), the
// PatternDataBytes of its HEX and Intel HEX files, its type numbers, and its group of menu
// codes on the catalogue screen (code n of the group is type firstType + n - 1).
struct PinClassShape {
  std::uint8_t pins;
  std::uint8_t inputLines;
  std::uint8_t productLines;
  std::uint16_t patternBytes;
  std::uint16_t bytesPerLine;
  std::uint16_t patternDataBytes;
  std::uint8_t firstType;  // the class's type numbers run from here to lastType
  std::uint8_t lastType;
  char group;              // the letter of the menu codes
  std::uint8_t menuCodes;  // codes 1 to menuCodes stand on the catalogue screen
};

// Indexed by the pin class: 0 the 20-pin types, 1 the 24-pin types.
inline constexpr std::array<PinClassShape, 2> PinClassShapes = {{
    {20, 32, 64, 256, 4, 512, 1, 23, 'A', 19},
    {24, 40, 80, 400, 5, 640, 24, 41, 'B', 18},
}};

// The pin class of a type number: the class whose numbers hold it. A number outside the
// catalogue (only a DEFAULT.SYS can carry one) belongs to the class it lies nearest to.
constexpr std::uint8_t PinClassOf(std::uint8_t typeNumber) {
  return typeNumber < PinClassShapes[1].firstType ? 0 : 1;
}
constexpr const PinClassShape& ShapeOf(std::uint8_t typeNumber) {
  return PinClassShapes[PinClassOf(typeNumber)];
}
// The number of a type within its class's group: the n of the menu code A n or B n.
constexpr int NumberInGroup(std::uint8_t typeNumber) {
  return typeNumber - ShapeOf(typeNumber).firstType + 1;
}

struct PalTypeInfo {
  std::uint8_t typeNumber;  // PalType
  std::string_view name;
  bool mmi;                         // offered by PalBrand 1
  bool nsStandard;                  // offered by PalBrand 2
  std::uint8_t phantomInputList;    // PhantomListIndex
  std::uint8_t phantomProductList;  // PhantomListIndex
  std::uint8_t realInputLines;      // RealFuseTable
  std::uint8_t realProductLines;    // RealFuseTable

  constexpr std::uint8_t pinClass() const { return PinClassOf(typeNumber); }
  // The JEDEC fuse count: the number of real fuses.
  constexpr int fuseCount() const { return realInputLines * realProductLines; }
};

// In type-number order, 1-41.
inline constexpr std::array<PalTypeInfo, 41> PalCatalogue = {{
    {1, "10H8", true, true, 1, 1, 20, 16},     {2, "10L8", true, true, 1, 1, 20, 16},
    {3, "12H6", true, true, 2, 2, 24, 16},     {4, "12L6", true, true, 2, 2, 24, 16},
    {5, "14H4", true, true, 3, 3, 28, 16},     {6, "14L4", true, true, 3, 3, 28, 16},
    {7, "16L8", true, true, 0, 0, 32, 64},     {8, "16R8", true, true, 0, 0, 32, 64},
    {9, "16R6", true, true, 0, 0, 32, 64},     {10, "16R4", true, true, 0, 0, 32, 64},
    {11, "16H2", true, true, 0, 4, 32, 16},    {12, "16C1", true, true, 0, 4, 32, 16},
    {13, "16X4", true, true, 0, 0, 32, 64},    {14, "16A4", true, true, 0, 0, 32, 64},
    {15, "16L2", true, true, 0, 4, 32, 16},    {16, "16P8", true, false, 0, 0, 32, 64},
    {17, "16RP8", true, false, 0, 0, 32, 64},  {18, "16RP6", true, false, 0, 0, 32, 64},
    {19, "16RP4", true, false, 0, 0, 32, 64},  {20, "16LD8", false, false, 0, 0, 0, 0},
    {21, "16HD8", false, false, 0, 0, 0, 0},   {22, "16P8", false, false, 0, 0, 0, 0},
    {23, "16H8", false, false, 0, 0, 0, 0},    {24, "12L10", true, true, 4, 5, 24, 20},
    {25, "14L8", true, true, 5, 6, 28, 20},    {26, "16L6", true, true, 6, 7, 32, 20},
    {27, "18L4", true, true, 7, 8, 36, 20},    {28, "20L2", true, true, 0, 9, 40, 16},
    {29, "20C1", true, true, 0, 9, 40, 16},    {30, "20L10", true, true, 0, 10, 40, 40},
    {31, "20X10", true, true, 0, 10, 40, 40},  {32, "20X8", true, true, 0, 10, 40, 40},
    {33, "20X4", true, true, 0, 10, 40, 40},   {34, "20R8", true, true, 0, 11, 40, 64},
    {35, "20L8", true, true, 0, 11, 40, 64},   {36, "20R6", true, true, 0, 11, 40, 64},
    {37, "20R4", true, true, 0, 11, 40, 64},   {38, "20RS4", false, false, 0, 0, 40, 80},
    {39, "20RS8", false, false, 0, 0, 40, 80}, {40, "20RS10", false, false, 0, 0, 40, 80},
    {41, "20S10", false, false, 0, 0, 40, 80},
}};

static_assert(PalCatalogue.size() == PinClassShapes.back().lastType);

// The status panel's type names, in type-number order.
inline constexpr auto PalTypeNames = [] {
  std::array<std::string_view, PalCatalogue.size()> names{};
  for (std::size_t i = 0; i < PalCatalogue.size(); ++i) names[i] = PalCatalogue[i].name;
  return names;
}();

// The catalogue entry of a type number, or nullptr outside 1-41.
constexpr const PalTypeInfo* FindPalType(std::uint8_t typeNumber) {
  if (typeNumber < 1 || typeNumber > PalCatalogue.size()) return nullptr;
  return &PalCatalogue[typeNumber - 1];
}

// The brands by PalBrand 1-2, as the status panel and the option screen show them.
inline constexpr std::array<std::string_view, 2> PalBrandNames = {"MMI", "NS standard"};

// The numbers within a group (the n of the menu code A n or B n) that a brand does not offer,
// one list per brand and pin class, in the order brand 1 class 0, brand 1 class 1, brand 2
// class 0, brand 2 class 1: the list of brand b and class c is number 2 b - 2 + c.
struct BrandTypeExclusion {
  std::uint8_t palBrand;
  std::uint8_t pinClass;
  std::uint8_t count;
  std::array<std::uint8_t, 4> numbers;
};

inline constexpr std::array<BrandTypeExclusion, 4> BrandTypeExclusions = {{
    {1, 0, 0, {}},
    {1, 1, 4, {15, 16, 17, 18}},
    {2, 0, 4, {16, 17, 18, 19}},
    {2, 1, 4, {15, 16, 17, 18}},
}};

// Whether PalBrand `brand` leaves out number n of the group of pin class `pinClass`. A brand
// outside 1-2 (only a hand-made DEFAULT.SYS can carry one) leaves out what either brand leaves
// out, so that B15-B18 stay out of reach whatever the settings say.
constexpr bool BrandExcludes(std::uint8_t brand, std::uint8_t pinClass, int n) {
  if (pinClass > 1) return false;
  if (brand < 1 || brand > 2) return BrandExcludes(1, pinClass, n) || BrandExcludes(2, pinClass, n);
  const BrandTypeExclusion& list = BrandTypeExclusions[2 * brand - 2 + pinClass];
  for (std::uint8_t k = 0; k < list.count; ++k)
    if (list.numbers[k] == n) return true;
  return false;
}

// The geometry of a PAL type; a number outside the catalogue gets its pin class's shape with
// no phantom lines.
PalGeometry GeometryOf(std::uint8_t palType);
// The geometry of the current PalType; does not touch the pattern memory.
void SetTypeGeometry(Machine& machine);

}  // namespace kv
