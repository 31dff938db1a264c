// Motorola S-records, read only: S1 and S2 data records land by their 16-bit address less
// BaseAddress (an S2 record's top address byte is not used), S8 or S9 ends the load, and every
// other record type, the S0 header included, is refused.
#pragma once

#include "files/file_formats.hpp"

namespace kv {

class Machine;

// The device buffer's Motorola HEX, the "M" entry of BufferFormats.
FileReport SRecordReader(Machine& m);

// Reads the open file's records into `space` (64 KiB, the device buffer) until S8 or S9 or an
// error. A record address below BaseAddress is "Load address underflow"; a record that runs past
// the space's end ends the load there, quietly; anything else that breaks the records is "Data
// error or format mismatch".
FileReport ReadSRecords(Machine& m, DataSpace& space);

}  // namespace kv
