// The whole pattern memory at once.
#include "core/pattern_memory.hpp"

#include "core/machine.hpp"

namespace kv {

void ClearPattern(Machine& m) {
  m.patternMemory.fill(0);
}

void FillPattern(Machine& m, std::uint8_t value) {
  m.patternMemory.fill(value);
}

}  // namespace kv
