// The PAL types of both brands: names, pin class, which brand offers each, and the numbers of
// their phantom input and product line lists.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

struct PalTypeInfo {
  std::uint8_t typeNumber;  // PalType
  std::string_view name;
  std::uint8_t pins;  // 20 or 24
  bool mmi;
  bool nsStandard;
  std::uint8_t phantomInputList;
  std::uint8_t phantomProductList;
};

// In type-number order, 1-41.
inline constexpr std::array<PalTypeInfo, 41> PalCatalogue = {{
    {1, "10H8", 20, true, true, 1, 1},     {2, "10L8", 20, true, true, 1, 1},
    {3, "12H6", 20, true, true, 2, 2},     {4, "12L6", 20, true, true, 2, 2},
    {5, "14H4", 20, true, true, 3, 3},     {6, "14L4", 20, true, true, 3, 3},
    {7, "16L8", 20, true, true, 0, 0},     {8, "16R8", 20, true, true, 0, 0},
    {9, "16R6", 20, true, true, 0, 0},     {10, "16R4", 20, true, true, 0, 0},
    {11, "16H2", 20, true, true, 0, 4},    {12, "16C1", 20, true, true, 0, 4},
    {13, "16X4", 20, true, true, 0, 0},    {14, "16A4", 20, true, true, 0, 0},
    {15, "16L2", 20, true, true, 0, 4},    {16, "16P8", 20, true, false, 0, 0},
    {17, "16RP8", 20, true, false, 0, 0},  {18, "16RP6", 20, true, false, 0, 0},
    {19, "16RP4", 20, true, false, 0, 0},  {20, "16LD8", 20, false, false, 0, 0},
    {21, "16HD8", 20, false, false, 0, 0}, {22, "16P8", 20, false, false, 0, 0},
    {23, "16H8", 20, false, false, 0, 0},  {24, "12L10", 24, true, true, 4, 5},
    {25, "14L8", 24, true, true, 5, 6},    {26, "16L6", 24, true, true, 6, 7},
    {27, "18L4", 24, true, true, 7, 8},    {28, "20L2", 24, true, true, 0, 9},
    {29, "20C1", 24, true, true, 0, 9},    {30, "20L10", 24, true, true, 0, 10},
    {31, "20X10", 24, true, true, 0, 10},  {32, "20X8", 24, true, true, 0, 10},
    {33, "20X4", 24, true, true, 0, 10},   {34, "20R8", 24, true, true, 0, 11},
    {35, "20L8", 24, true, true, 0, 11},   {36, "20R6", 24, true, true, 0, 11},
    {37, "20R4", 24, true, true, 0, 11},   {38, "20RS4", 24, false, false, 0, 0},
    {39, "20RS8", 24, false, false, 0, 0}, {40, "20RS10", 24, false, false, 0, 0},
    {41, "20S10", 24, false, false, 0, 0},
}};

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

}  // namespace kv
