// The EPROM-mode "L" and "S" commands: the format, the addresses and the file name, then the
// load or save engine (files/load_save_engines.hpp).
#pragma once

namespace kv {

class Machine;

void LoadFileCommand(Machine& m);
void SaveFileCommand(Machine& m);

}  // namespace kv
