// The EPROM-mode "L" and "S" commands and the load and save engines behind them, which PAL
// mode shares for its binary files.
#pragma once

namespace kv {

class Machine;

void LoadFileCommand(Machine& m);
void SaveFileCommand(Machine& m);
// Reads the open, non-empty file in the chosen format and closes it.
void LoadOpenedFile(Machine& m);
// Writes RemainingCount bytes from TargetAddress in the chosen format.
void SaveBlock(Machine& m);

}  // namespace kv
