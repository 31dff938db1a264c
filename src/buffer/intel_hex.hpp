// The device buffer's Intel HEX, the "I" entry of BufferFormats: records land at their address
// less BaseAddress; a save writes the block of the transfer state in lines of 64 bytes.
#pragma once

#include <cstdint>

#include "files/intel_hex_records.hpp"

namespace kv {

class Machine;

// Data bytes in each line the buffer's writer puts out; every line but the last has this many.
inline constexpr std::uint16_t kIntelHexLineBytes = 64;

FileReport IntelHexReader(Machine& m);
FileReport IntelHexWriter(Machine& m);

}  // namespace kv
