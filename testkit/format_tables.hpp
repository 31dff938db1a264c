// Format tables for tests of the format menu: the table of a work mode as the menu tests name
// it, and the letter that the menu picked.
#pragma once

#include "buffer/formats.hpp"
#include "core/machine.hpp"
#include "pal/pattern_formats.hpp"

namespace kv::test {

// 1 PAL mode, anything else EPROM mode.
inline FormatTable MenuFormatsOf(int workMode) {
  return workMode == 1 ? PatternFormats() : BufferFormats();
}

// The letter of the format picked in the menu, 0 for none.
inline char ChosenLetter(const Machine& m) {
  return m.file.FormatChoice == nullptr ? 0 : m.file.FormatChoice->letter;
}

}  // namespace kv::test
