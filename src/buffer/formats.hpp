// The readers and writers of the buffer's file formats. A reader takes the open file (records of
// 256 bytes, read from the start) and stores from TargetAddress (binary) or by record address
// less BaseAddress (Intel HEX, S-records); it ends with the file closed. A writer takes the file
// open or created at its start with size 0, writes RemainingCount bytes (0 with FullLength set
// is 65,536) from TargetAddress, settles the exact length and closes the file.
#pragma once

namespace kv {

class Machine;

void IntelHexReader(Machine& m);
void IntelHexWriter(Machine& m);
void SRecordReader(Machine& m);
// Binary images work on the data area that m.dataArea selects.
void BinaryReader(Machine& m);
void BinaryWriter(Machine& m);

}  // namespace kv
