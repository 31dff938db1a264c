// The PAL mode's data: the 400-byte pattern memory, and the geometry that the current PAL type
// gives it (derived from the settings, never saved).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

inline constexpr std::size_t kPatternSize = 400;
using PatternMemory = std::array<std::uint8_t, kPatternSize>;

// The shape comes from the pin class (catalogue/pal_catalogue.hpp); a geometry that no type has
// set yet has no lines at all.
struct PalGeometry {
  std::uint8_t inputLines = 0;
  std::uint8_t productLines = 0;
  std::uint16_t patternBytes = 0;
  std::uint16_t bytesPerLine = 0;
  std::uint8_t pinClass = 0;
  std::span<const std::uint8_t> phantomInputList;    // a range list ended by FFh
  std::span<const std::uint8_t> phantomProductList;  // a range list ended by FFh
  // The type's line of the RealFuseTable: its real input and product lines (0 and 0 for the
  // types without JEDEC fuses).
  std::uint8_t realInputLines = 0;
  std::uint8_t realProductLines = 0;
};

class Machine;

// Every one of the 400 bytes 00 (every fuse intact), or every one `value`.
void ClearPattern(Machine& machine);
void FillPattern(Machine& machine, std::uint8_t value);

}  // namespace kv
