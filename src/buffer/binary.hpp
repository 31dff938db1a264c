// The device buffer's binary images, the "B" entry of BufferFormats: a load from TargetAddress
// on, a save of the block of the transfer state, wrapping from FFFF to 0000.
#pragma once

#include "files/binary_image.hpp"

namespace kv {

class Machine;

FileReport BinaryReader(Machine& m);
FileReport BinaryWriter(Machine& m);

}  // namespace kv
