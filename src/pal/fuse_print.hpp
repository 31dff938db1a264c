// The PAL-mode "P" command: the whole fuse map of the current type on the printer, with the
// type, the input line numbers, every product line as the editor shows it, and the legend.
#pragma once

namespace kv {

class Machine;

void PrintPattern(Machine& m);

}  // namespace kv
