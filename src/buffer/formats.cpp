// The device buffer's file formats, as the EPROM-mode load and save commands offer them.
#include "buffer/formats.hpp"

#include <array>

#include "buffer/binary.hpp"
#include "buffer/intel_hex.hpp"
#include "buffer/motorola.hpp"

namespace kv {

namespace {

constexpr std::array<FileFormat, 3> kBufferFormats{{
    {'I', "INTEL HEX", IntelHexReader, IntelHexWriter, LoadAddress::Base},
    {'M', "MOTOROLA HEX", SRecordReader, nullptr, LoadAddress::Base},
    {'B', "BINARY", BinaryReader, BinaryWriter, LoadAddress::Target},
}};

}  // namespace

FormatTable BufferFormats() {
  return kBufferFormats;
}

}  // namespace kv
