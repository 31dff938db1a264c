// The PAL-mode "T" command: the PAL catalogue screen with the types the current brand does not
// offer blanked out, the menu-code field, and the change of type, which clears the fuse map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kv {

class Machine;

void SelectPalType(Machine& m);
// Reads a menu code (A1-A19, B1-B18, less what PalBrand does not offer) at the cursor; the
// type number (n for A n, 23 + n for B n), or nothing on Esc.
std::optional<std::uint8_t> PalTypeCodeField(Machine& m);
// The menu code of a type number ("A7", "B12"), or "" for a type that has none (20-23).
std::string PalTypeCode(std::uint8_t typeNumber);

}  // namespace kv
