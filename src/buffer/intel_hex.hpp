// Intel HEX for the device buffer. The reader takes data records (type 00) by their 16-bit
// address less BaseAddress, checks but does not apply address records (02, 03), stops at the
// end record (01) and refuses every other type; the writer puts a block into lines of 64 data
// bytes, one 141-character file record per line, and closes with the end record.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "buffer/formats.hpp"  // IntelHexReader, IntelHexWriter

namespace kv {

class Machine;

// The record that closes every Intel HEX file the program writes (without its CR LF).
inline constexpr std::string_view kIntelHexEndRecord = ":00000001FF";
// Data bytes in each line the writer puts out; every line but the last carries this many.
inline constexpr std::uint16_t kIntelHexLineBytes = 64;

// The next two characters of the open file as one byte (HexToByte, the characters unchecked);
// nothing when the file fails or ends first. The S-record reader shares it.
std::optional<std::uint8_t> ReadHexPair(Machine& m);

}  // namespace kv
