// The robustness check of the PAL-mode loads, shared by the robustness tests and the fuzz
// targets: the L command of PAL mode on any file in any of its four formats, followed by the
// main loop's clean-up. It returns "" when everything held, or what went wrong with the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::robust {

struct PalLoadCase {
  char format = 'J';  // J, H, I or B
  std::vector<std::uint8_t> file;
  std::uint8_t palType = 7;   // current before the load; any byte
  std::uint8_t palBrand = 1;  // any byte
  unsigned readFailAt = 0;    // the record read that fails, counted from 1; 0 none
  std::uint8_t fill = 0x5A;   // every pattern byte before the load
};

// The load ends with the file closed, having read no record twice; it touches neither the
// device buffer nor the menu area, nor any setting but the PAL type (and that only when a
// JEDEC header names a type the brand offers); its rows 23 and 24 hold its own messages or
// nothing; the geometry is the type's; after the clean-up every phantom fuse is 0, and the
// bytes behind a 20-pin map are as only a JEDEC F field can leave them.
std::string CheckPalLoad(const PalLoadCase& c);

}  // namespace kv::robust
