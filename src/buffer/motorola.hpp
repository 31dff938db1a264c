// Motorola S-records for the device buffer, read only: S1 and S2 data records land by their
// 16-bit address less BaseAddress (an S2 record's top address byte is not used), S8 or S9
// ends the load, and every other record type, the S0 header included, is refused.
#pragma once

#include "buffer/formats.hpp"  // SRecordReader
