// The PAL-mode format table and the binary image of the pattern memory.
#include "pal/pattern_formats.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "buffer/binary.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

// From TargetAddress on (the PAL menu sets it to the map's start) until the map or the file
// ends.
void PatternBinaryReader(Machine& m) {
  FlatSpace pattern(m.patternMemory);
  ReadBinaryImage(m, pattern, m.transfer.TargetAddress);
}

// RemainingCount bytes from TargetAddress (the PAL menu sets them to the map's start and its
// patternBytes); a block never runs past the map's end.
void PatternBinaryWriter(Machine& m) {
  const FlatSpace pattern(m.patternMemory);
  const TransferState& t = m.transfer;
  const std::uint32_t first = std::min<std::uint32_t>(t.TargetAddress, kPatternSize);
  WriteBinaryImage(m, pattern, first,
                   std::min<std::uint32_t>(BlockLength(t), kPatternSize - first));
}

constexpr std::array<FileFormat, 1> kPatternFormats{{
    {'B', "BINARY", PatternBinaryReader, PatternBinaryWriter},
}};

}  // namespace

FormatTable PatternFormats() {
  return kPatternFormats;
}

}  // namespace kv
