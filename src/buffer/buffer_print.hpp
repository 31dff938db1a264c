// The EPROM-mode command P: asks for a start and an end address and prints that part of the
// device buffer as a paged dump in the buffer editor's layout, 48 lines to a page under a
// column header, an empty line after every 256-byte block.
#pragma once

#include <cstdint>
#include <string>

#include "core/machine.hpp"

namespace kv {

// The dump line of the `count` bytes from `address` (1 to 16, all within one 16-byte row):
// the address at columns 2-5, each byte's digits at column 9 + 3 x (its address mod 16) with
// "-" behind position 7, its character at column 61 + (address mod 16) (20h-7Eh as
// themselves, anything else as "."), blanks elsewhere, CR LF behind the last character.
std::string FormatDumpLine(const DeviceBuffer& buffer, std::uint16_t address, int count);

void PrintBufferCommand(Machine& m);

}  // namespace kv
