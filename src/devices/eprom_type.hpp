// The EPROM-mode "T" command: the type catalogue screen and its menu-code field.
#pragma once

#include <cstdint>
#include <optional>

namespace kv {

class Machine;

void SelectEpromType(Machine& m);
// Reads a menu code (A1-A15, B1-B4) at the cursor; the type number, or nothing on Esc.
std::optional<std::uint8_t> TypeCodeField(Machine& m);

}  // namespace kv
