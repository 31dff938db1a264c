// The fuse map listing: every line is a 14-blank margin, its text and CR LF (an empty line is
// CR LF alone); the product lines come in groups of eight with an empty line between groups.
// A failed character (printer time-out, Ctrl-C) ends the listing where it is, without a word.
#include "pal/fuse_print.hpp"

#include <string>
#include <string_view>

#include "catalogue/pal_catalogue.hpp"
#include "console/printer_output.hpp"
#include "core/machine.hpp"
#include "pal/fuse_map.hpp"

namespace kv {
namespace {

constexpr int kMargin = 14;
constexpr int kLinesPerGroup = 8;
constexpr std::string_view kTypeLabel = "          PAL TYPE NO. : ";

bool PrintLine(Machine& m, std::string_view text) {
  std::string line;
  if (!text.empty()) line.assign(kMargin, ' ');
  line += text;
  line += "\r\n";
  return PrinterSendString(m, line, '\0');
}

bool PrintEmptyLines(Machine& m, int count) {
  for (int k = 0; k < count; ++k)
    if (!PrintLine(m, "")) return false;
  return true;
}

std::string_view TypeName(std::uint8_t palType) {
  const PalTypeInfo* info = FindPalType(palType);
  return info != nullptr ? info->name : std::string_view{};
}

// The listing: heading, product lines, legend.
void SendListing(Machine& m) {
  const PalGeometry& g = m.geometry;
  const std::string typeLine = std::string(kTypeLabel) + std::string(TypeName(m.settings.PalType));
  const bool heading = PrintEmptyLines(m, 2) && PrintLine(m, typeLine) && PrintEmptyLines(m, 1) &&
                       PrintLine(m, FuseHeadingTens(g.inputLines)) &&
                       PrintLine(m, FuseHeadingUnits(g.inputLines)) && PrintEmptyLines(m, 1);
  if (!heading) return;
  for (int p = 0; p < g.productLines; ++p) {
    if (!PrintLine(m, FuseLineText(g, m.patternMemory, p))) return;
    if (p + 1 < g.productLines && (p + 1) % kLinesPerGroup == 0 && !PrintEmptyLines(m, 1)) return;
  }
  if (PrintEmptyLines(m, 2)) (void)PrintLine(m, kFuseLegend);
}

}  // namespace

void PrintPattern(Machine& m) {
  if (!PrinterReady(m)) return;
  PrintSession session(m);
  SendListing(m);
  session.finish("kv5136 fuse map PAL" + std::string(TypeName(m.settings.PalType)));
}

}  // namespace kv
