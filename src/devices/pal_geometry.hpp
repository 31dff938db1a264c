// The fuse map geometry that a PAL type gives: its pin class's shape from the catalogue, with
// the type's phantom input and product line lists and its real lines.
#pragma once

#include <cstdint>

#include "core/pattern_memory.hpp"

namespace kv {

class Machine;

// The geometry of a PAL type; a number outside the catalogue gets its pin class's shape with
// no phantom lines.
PalGeometry GeometryOf(std::uint8_t palType);
// The geometry of the current PalType; does not touch the pattern memory.
void SetTypeGeometry(Machine& machine);

}  // namespace kv
