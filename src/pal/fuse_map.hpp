// The PAL fuse map: the 400-byte pattern memory in the physical shape of the largest device of
// the pin class, the geometry that the current PAL type imposes on it, the phantom lines that a
// smaller type lacks, and the clean-up that keeps every phantom fuse 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv {

class Machine;

inline constexpr std::size_t kPatternSize = 400;
using PatternMemory = std::array<std::uint8_t, kPatternSize>;

struct PalGeometry {
  std::uint8_t inputLines = 32;
  std::uint8_t productLines = 64;
  std::uint16_t patternBytes = 256;
  std::uint16_t bytesPerLine = 4;
  std::uint8_t pinClass = 0;
  std::span<const std::uint8_t> phantomInputList;    // a range list ended by FFh
  std::span<const std::uint8_t> phantomProductList;  // a range list ended by FFh
};

// Sets the geometry from the current PalType; does not touch the pattern memory.
void SetTypeGeometry(Machine& machine);
bool IsPhantomInput(const Machine& machine, int inputLine);
bool IsPhantomProduct(const Machine& machine, int productLine);
// Clears every phantom fuse of the current type.
void NormalisePattern(Machine& machine);
void ClearPattern(Machine& machine);
void FillPattern(Machine& machine, std::uint8_t value);

// Membership of a line number in a range list (single bytes below 80h, ranges opened by a byte
// of 80h or more, ascending, ended by FFh).
bool InRangeList(std::span<const std::uint8_t> list, int line);

}  // namespace kv
