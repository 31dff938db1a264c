// The EPROM-mode "L" and "S" commands and the load and save engines behind them, which PAL
// mode shares for its binary files.
#pragma once

namespace kv {

class Machine;

void LoadFileCommand(Machine& m);
void SaveFileCommand(Machine& m);
// Reads the open, non-empty file with the reader of the FormatChoice entry (of either mode's
// table) and closes it; without a reader it only closes the file.
void LoadOpenedFile(Machine& m);
// Settles the block (a RemainingCount of 0 sets FullLength; a block ends at FFFF), opens or
// creates the named file and runs the writer of the FormatChoice entry; without a writer it
// does nothing.
void SaveBlock(Machine& m);

}  // namespace kv
