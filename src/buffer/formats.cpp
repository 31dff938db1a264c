// The device buffer's file formats, as the EPROM-mode load and save commands offer them.
#include "buffer/formats.hpp"

#include <algorithm>
#include <array>

#include "buffer/binary.hpp"
#include "buffer/intel_hex.hpp"
#include "buffer/motorola.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

constexpr std::array<FileFormat, 3> kBufferFormats{{
    {'I', "INTEL HEX", IntelHexReader, IntelHexWriter},
    {'M', "MOTOROLA HEX", SRecordReader, nullptr},
    {'B', "BINARY", BinaryReader, BinaryWriter},
}};

}  // namespace

FormatTable BufferFormats() {
  return kBufferFormats;
}

std::uint32_t BlockLength(const TransferState& t) {
  return t.FullLength ? kDeviceBufferSize : t.RemainingCount;
}

const FileFormat* FindFormat(FormatTable table, char letter) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const FileFormat& f) { return f.letter == letter; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace kv
