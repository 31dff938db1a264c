// The link record as both ends of the line know it: its types, and at most 128 data bytes. The
// link's records and the simulated programmer both build and cut records of this shape.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

inline constexpr std::uint8_t kDataRecord = 0x00;
inline constexpr std::uint8_t kEndRecord = 0x01;
inline constexpr std::size_t kMaxRecordData = 128;
// The record buffer holds 4 header bytes, the data and the checksum.
inline constexpr std::size_t kRecordBufferSize = 4 + kMaxRecordData + 1;

}  // namespace kv
