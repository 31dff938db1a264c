// The nineteen EPROM and EEPROM types: names, menu codes, group, menu kind and last address.
// The catalogue screen, the status panel, the programming window and the simulated programmer
// (the size of the chip a request names) all read this one table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

struct EpromTypeInfo {
  std::string_view code;      // menu code, "A1" ... "B4"
  std::uint8_t typeNumber;    // EpromType
  std::string_view name;      // "2716B"
  std::string_view menuText;  // "VPP=12.5V"
  std::uint8_t typeGroup;     // 0 EPROM, 1 EEPROM
  std::uint8_t menuKind;      // 0 27xx, 1 25xx, 2 28xx
  std::uint16_t lastAddress;
};

// In menu-code order: A1-A15, then B1-B4.
inline constexpr std::array<EpromTypeInfo, 19> EpromCatalogue = {{
    {"A1", 1, "2716B", "VPP=12.5V", 0, 0, 0x07FF},
    {"A2", 2, "2716", "VPP=25.0V", 0, 0, 0x07FF},
    {"A3", 3, "2732B", "VPP=12.5V", 0, 0, 0x0FFF},
    {"A4", 4, "2732", "VPP=25.0V", 0, 0, 0x0FFF},
    {"A5", 5, "2732A", "VPP=21.0V", 0, 0, 0x0FFF},
    {"A6", 6, "2764", "VPP=21.0V", 0, 0, 0x1FFF},
    {"A7", 7, "2764A", "VPP=12.5V", 0, 0, 0x1FFF},
    {"A8", 8, "27128", "VPP=21.0V", 0, 0, 0x3FFF},
    {"A9", 9, "27128A", "VPP=12.5V", 0, 0, 0x3FFF},
    {"A10", 10, "27256D", "VPP=21.0V", 0, 0, 0x7FFF},
    {"A11", 11, "27256", "VPP=12.5V", 0, 0, 0x7FFF},
    {"A12", 12, "27512", "VPP=12.5V", 0, 0, 0xFFFF},
    {"A13", 18, "27513", "VPP=12.5V", 0, 0, 0xFFFF},
    {"A14", 13, "2532", "VPP=25.0V", 0, 1, 0x0FFF},
    {"A15", 14, "2564", "VPP=25.0V", 0, 1, 0x1FFF},
    {"B1", 15, "2816A", "VPP=5.0V", 1, 2, 0x07FF},
    {"B2", 19, "2817", "VPP=5.0V", 1, 2, 0x07FF},
    {"B3", 16, "2832", "VPP=5.0V", 1, 2, 0x0FFF},
    {"B4", 17, "2864", "VPP=5.0V", 1, 2, 0x1FFF},
}};

// The type number of each menu code, A1-A15 then B1-B4.
inline constexpr std::array<std::uint8_t, EpromCatalogue.size()> TypeCodeMap = [] {
  std::array<std::uint8_t, EpromCatalogue.size()> map{};
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = EpromCatalogue[i].typeNumber;
  return map;
}();

// The status panel's type names, in type-number order (EpromType 1-19).
inline constexpr std::array<std::string_view, EpromCatalogue.size()> EpromTypeNames = [] {
  std::array<std::string_view, EpromCatalogue.size()> names{};
  for (const EpromTypeInfo& info : EpromCatalogue) names[info.typeNumber - 1u] = info.name;
  return names;
}();

// The catalogue entry of a type number, or nullptr for a number outside 1-19.
const EpromTypeInfo* FindEpromType(std::uint8_t typeNumber);

}  // namespace kv
