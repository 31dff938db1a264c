// Binary images on any data space: the memory's bytes in address order, nothing else. The
// reader copies the file from a start address on until the file or the space ends; the writer
// puts a block into a file of exactly the block's length. Both modes' "B" entries are these
// on the device buffer and on the pattern memory.
#pragma once

#include <cstdint>

#include "files/file_formats.hpp"

namespace kv {

class Machine;

// Copies the open file's bytes into `space` from `first` on. The end of the space ends the
// load, and so does a read failure; neither has a message.
FileReport ReadBinaryImage(Machine& m, DataSpace& space, std::uint32_t first);

// Writes `count` bytes of `space` from `first` on, wrapping at the space's end, as a file of
// exactly `count` bytes, and closes it.
FileReport WriteBinaryImage(Machine& m, const DataSpace& space, std::uint32_t first,
                            std::uint32_t count);

}  // namespace kv
