// The device buffer's binary images, the "B" entry of BufferFormats: a load from TargetAddress
// on, a save of the block of the transfer state, wrapping from FFFF to 0000.
#pragma once

#include "files/binary_image.hpp"

namespace kv {

class Machine;

void BinaryReader(Machine& m);
void BinaryWriter(Machine& m);

}  // namespace kv
