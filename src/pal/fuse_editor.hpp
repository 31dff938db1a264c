// The PAL-mode "E" command: a full-screen view of the fuse map, 16 product lines at a time
// under the input line numbers, in which the cursor walks the fuses and marks each intact ("X")
// or blown ("-"); phantom fuses show as "0" and cannot be changed. The line texts and headings
// are shared with the fuse map print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pal/fuse_map.hpp"

namespace kv {

class Machine;

inline constexpr std::string_view kFuseLegend = "X : INTACT    - : BLOWN    0 : PHANTOM FUSE";

// The tens and the units digits of each input line number, above its fuse column.
std::string FuseHeadingTens(int inputLines);
std::string FuseHeadingUnits(int inputLines);

// Product line p as the editor shows it and the print prints it: the line number in two places,
// a blank, then one character per input line ("X" intact, "-" blown, "0" phantom), a blank
// after every four.
std::string FuseLineText(const PalGeometry& g, const PatternMemory& map, int productLine);

// The screen column of input line `inputLine`.
constexpr int FuseColumn(int inputLine) {
  return 17 + inputLine + inputLine / 4;
}

void FuseEditor(Machine& m);

}  // namespace kv
