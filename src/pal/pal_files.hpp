// The PAL-mode commands L and S: the format menu (JEDEC, HEX, Intel HEX, binary), the file
// name, and the reader or writer of the chosen format on the pattern memory. Only a JEDEC file
// can change the type; the other formats are taken as data of the current type.
#pragma once

namespace kv {

class Machine;

void PalLoadCommand(Machine& m);
void PalSaveCommand(Machine& m);

}  // namespace kv
