// The 18-byte settings record that outlives a run, and its file DEFAULT.SYS: loaded once at
// start-up (any bad file gives the defaults, silently) and written only by the "I" command.
#pragma once

#include "core/settings_block.hpp"

namespace kv {

class Machine;

// Reads DEFAULT.SYS from the current directory into the settings, or applies the defaults
// (keeping the port that the start-up scan chose).
void LoadSettings(Machine& machine);
// The "I" command: writes the settings to DEFAULT.SYS, asking before it replaces one.
void SaveDefaults(Machine& machine);

}  // namespace kv
