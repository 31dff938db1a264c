// Attribute bytes as terminal colours, and the too-small notice.
#include "platform/terminal/terminal_look.hpp"

#include <array>
#include <sstream>

namespace kv {

namespace {

// The sixteen CGA colours in their order in the attribute byte, with the terminal colour that
// shows each and its brightness (the luma of the CGA's RGB value, 0-255), which decides reverse
// video on a monochrome terminal.
struct CgaColour {
  int terminal;
  int luma;
};
constexpr std::array<CgaColour, 16> kCgaColours{{
    {0, 0},     // black
    {4, 19},    // blue
    {2, 100},   // green
    {6, 119},   // cyan
    {1, 51},    // red
    {5, 70},    // magenta
    {3, 101},   // brown
    {7, 170},   // light grey
    {8, 85},    // dark grey
    {12, 104},  // light blue
    {10, 185},  // light green
    {14, 204},  // light cyan
    {9, 136},   // light red
    {13, 155},  // light magenta
    {11, 236},  // yellow
    {15, 255},  // white
}};

}  // namespace

CellLook LookOfAttribute(std::uint8_t attr, ColourDepth depth) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellLook look;
  switch (depth) {
    case ColourDepth::Sixteen:
      look.foreground = kCgaColours[fg].terminal;
      look.background = kCgaColours[bg].terminal;
      break;
    case ColourDepth::Eight:
      look.foreground = kCgaColours[fg].terminal & 7;
      look.background = kCgaColours[bg].terminal;
      look.bold = fg >= 8;
      break;
    case ColourDepth::None:
      look.bold = fg >= 8;
      look.reverse = kCgaColours[bg].luma > kCgaColours[fg].luma;
      break;
  }
  return look;
}

std::vector<std::string> SizeNoticeLines(int columns, int rows) {
  std::vector<std::string> lines;
  if (columns < 1 || rows < 1) return lines;
  std::istringstream words("Please make this terminal at least 80 x 25 characters.");
  std::string word;
  std::string line;
  while (words >> word) {
    if (static_cast<int>(word.size()) > columns) word.resize(columns);
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > columns) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  if (static_cast<int>(lines.size()) > rows) lines.resize(rows);
  return lines;
}

}  // namespace kv
