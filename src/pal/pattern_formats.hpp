// The pattern memory's file formats, as the PAL-mode load and save commands offer them: one
// entry per format in the order of the format menu. Binary images of the map are the buffer's
// binary reader and writer on the pattern memory.
#pragma once

#include "buffer/formats.hpp"

namespace kv {

// PAL mode: binary on the pattern memory. The JEDEC, HEX and Intel HEX entries join it in the
// menu's order I, J, H, B.
FormatTable PatternFormats();

}  // namespace kv
