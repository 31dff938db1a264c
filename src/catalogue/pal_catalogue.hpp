// The PAL types of both brands, one line per type: name, which brand offers it, the numbers of
// its phantom input and product line lists, and its real (non-phantom) input and product lines;
// beside it the shapes of the two pin classes and the two brands. The catalogue screen, the fuse
// map geometry (devices/pal_geometry.hpp), the JEDEC fuse counts, the brands' exclusions and the
// simulated programmer (the socket a request names) all read these tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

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

// The two brands, PalBrand 1 and 2: the name that the option screen and the status panel show,
// and the catalogue column of the types the brand offers.
struct PalBrandInfo {
  std::string_view name;
  bool PalTypeInfo::*offers;
};

inline constexpr std::array<PalBrandInfo, 2> PalBrands = {{
    {"MMI", &PalTypeInfo::mmi},
    {"NS standard", &PalTypeInfo::nsStandard},
}};

// The brands' names in PalBrand order, as the choice lists take them.
inline constexpr auto PalBrandNames = [] {
  std::array<std::string_view, PalBrands.size()> names{};
  for (std::size_t i = 0; i < PalBrands.size(); ++i) names[i] = PalBrands[i].name;
  return names;
}();

// How a reason in words names PalBrand `brand`: the first word of its name ("MMI", "NS"), or
// "of the settings" for a brand outside 1-2 (only a hand-made DEFAULT.SYS carries one).
constexpr std::string_view PalBrandWord(std::uint8_t brand) {
  if (brand < 1 || brand > PalBrands.size()) return "of the settings";
  const std::string_view name = PalBrands[brand - 1u].name;
  return name.substr(0, name.find(' '));
}

// The BrandTypeExclusions: whether PalBrand `brand` leaves out number n of the group of pin
// class `pinClass` (the n of the menu code A n or B n), which it does where its catalogue
// column does not offer the code's type. A number without a menu code is no brand's to leave
// out. A brand outside 1-2 (only a hand-made DEFAULT.SYS can carry one) leaves out what either
// brand leaves out, so that B15-B18 stay out of reach whatever the settings say.
constexpr bool BrandExcludes(std::uint8_t brand, std::uint8_t pinClass, int n) {
  if (pinClass >= PinClassShapes.size()) return false;
  const PinClassShape& group = PinClassShapes[pinClass];
  if (n < 1 || n > group.menuCodes) return false;
  const PalTypeInfo& type = PalCatalogue[static_cast<std::size_t>(group.firstType + n - 2)];
  if (brand >= 1 && brand <= PalBrands.size()) return !(type.*PalBrands[brand - 1].offers);
  for (const PalBrandInfo& b : PalBrands)
    if (!(type.*b.offers)) return true;
  return false;
}

}  // namespace kv
