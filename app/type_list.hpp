// --list-types: both device catalogues as text, so that a script finds a type's code without
// the screens.
#pragma once

#include <string>

namespace kv {

// The EPROM/EEPROM types with their codes, names and sizes, then the PAL types with their
// codes, names, pins and the brands that offer them.
std::string TypeListText();

}  // namespace kv
