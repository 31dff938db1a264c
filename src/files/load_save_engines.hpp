// The load and save engines that the file commands of both modes run once the format and the
// file name are settled.
#pragma once

namespace kv {

class Machine;

// For the open file, before the load: when it is longer than the FormatChoice entry's
// longestFile, shows "Data error or format mismatch", closes the file and returns true.
bool RefuseLongFile(Machine& m);
// Reads the open, non-empty file with the reader of the FormatChoice entry (of either mode's
// table) and closes it; without a reader it only closes the file.
void LoadOpenedFile(Machine& m);
// Settles the block (a RemainingCount of 0 sets FullLength; a block ends at FFFF), opens or
// creates the named file and runs the writer of the FormatChoice entry; without a writer it
// does nothing.
void SaveBlock(Machine& m);

}  // namespace kv
