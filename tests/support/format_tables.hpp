// Format tables for tests of the format menu: the PAL mode's letters and menu texts in the
// menu's order, with readers and writers that only close the file, for the menu's layout and
// keys until the pattern memory's own table holds every PAL format.
#pragma once

#include <array>

#include "buffer/file_layer.hpp"
#include "buffer/formats.hpp"
#include "core/machine.hpp"

namespace kv::test {

inline void CloseOnly(Machine& m) {
  CloseReadFile(m);
}

inline constexpr std::array<FileFormat, 4> kPalMenuFormats{{
    {'I', "INTEL HEX", CloseOnly, CloseOnly},
    {'J', "JEDEC", CloseOnly, CloseOnly},
    {'H', "HEX", CloseOnly, CloseOnly},
    {'B', "BINARY", CloseOnly, CloseOnly},
}};

// The table of a work mode as the menu tests name it: 1 PAL mode, anything else EPROM mode.
inline FormatTable MenuFormatsOf(int workMode) {
  return workMode == 1 ? FormatTable(kPalMenuFormats) : BufferFormats();
}

// The letter of the format picked in the menu, 0 for none.
inline char ChosenLetter(const Machine& m) {
  return m.file.FormatChoice == nullptr ? 0 : m.file.FormatChoice->letter;
}

}  // namespace kv::test
