// The "O" command of both modes: algorithm or brand, baud rate and port on one screen.
#pragma once

namespace kv {

class Machine;

void EpromOptions(Machine& m);
void PalOptions(Machine& m);

}  // namespace kv
