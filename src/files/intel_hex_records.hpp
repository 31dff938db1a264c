// Intel HEX records on any data space, for the Intel HEX files of both modes. The reader takes data
// records (type 00) by their 16-bit address, checks but does not apply address records (02, 03),
// stops at the end record (01) and refuses every other type; the writer puts a block into lines of
// a fixed number of data bytes, one file record per line, and closes with the end record.
#pragma once

#include <cstdint>
#include <string_view>

#include "files/file_formats.hpp"

namespace kv {

class Machine;

// The record that closes every Intel HEX file the program writes (without its CR LF).
inline constexpr std::string_view kIntelHexEndRecord = ":00000001FF";
// The characters of one line of `dataBytes` bytes with its CR LF: the record size of a writer
// that moves one line per record (141 for 64 bytes).
constexpr std::uint16_t IntelHexLineSize(std::uint16_t dataBytes) {
  return static_cast<std::uint16_t>(13 + 2 * dataBytes);
}

// Where the data of a record lands.
enum class RecordPlacement {
  // At the record address less BaseAddress, checked at the record's first data byte: an address
  // below the base is "Load address underflow". A record that runs past the space's end ends
  // the load there, quietly. For a space of 64 KiB, the device buffer.
  LessBase,
  // At the record address itself; a record whose address plus count passes the space's end is
  // "Data error or format mismatch", checked as soon as its address is read, whatever its type.
  WholeRecordInside,
};

// Reads the open file's records into `space` until the end record or an error. "Data error or
// format mismatch" for a read failure, the end of the file before an end record, a type above
// 03 or a wrong checksum.
FileReport ReadIntelHexRecords(Machine& m, DataSpace& space, RecordPlacement placement);

// Writes `count` bytes of `space` from `first` on (addresses wrap at the space's end) as lines
// of `lineBytes` data bytes, the last line holding the rest, then the end record; each line's
// address is its first byte's address in the space. The records are IntelHexLineSize(lineBytes)
// characters; the file ends exactly behind the end record's CR LF and is closed.
FileReport WriteIntelHexLines(Machine& m, const DataSpace& space, std::uint32_t first,
                              std::uint32_t count, std::uint16_t lineBytes);

}  // namespace kv
