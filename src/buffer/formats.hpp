// The device buffer's file formats, as the EPROM-mode load and save commands offer them, in the
// order of the format menu: Intel HEX, Motorola HEX (load only) and binary.
#pragma once

#include "files/file_formats.hpp"

namespace kv {

FormatTable BufferFormats();

}  // namespace kv
