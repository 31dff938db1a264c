// The EPROM-mode "T" command: the type catalogue screen and its menu-code field; and the
// values that the current type gives the program.
#pragma once

#include <cstdint>
#include <optional>

namespace kv {

class Machine;

void SelectEpromType(Machine& m);
// Reads a menu code (A1-A15, B1-B4) at the cursor; the type number, or nothing on Esc.
std::optional<std::uint8_t> TypeCodeField(Machine& m);
// TypeGroup, MenuKind and LastAddress from the current EpromType. A type number outside the
// catalogue (only a DEFAULT.SYS can carry one) keeps the values of the default type 27128.
void DeriveTypeValues(Machine& machine);

}  // namespace kv
