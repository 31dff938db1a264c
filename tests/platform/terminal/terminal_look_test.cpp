// Attribute bytes as terminal colours, and the notice of a terminal that is too small.
#include "platform/terminal/terminal_look.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(TerminalLook, AttributeColours) {
  struct Case {
    std::uint8_t attr;
    ColourDepth depth;
    CellLook look;
  };
  using D = ColourDepth;
  const Case kCases[] = {
      // The three attributes in use.
      {0x07, D::Sixteen, {7, 0, false, false}},
      {0x0F, D::Sixteen, {15, 0, false, false}},
      {0x70, D::Sixteen, {0, 7, false, false}},
      {0x07, D::Eight, {7, 0, false, false}},
      {0x0F, D::Eight, {7, 0, true, false}},
      {0x70, D::Eight, {0, 7, false, false}},
      {0x07, D::None, {-1, -1, false, false}},
      {0x0F, D::None, {-1, -1, true, false}},
      {0x70, D::None, {-1, -1, false, true}},
      // The CGA order differs from the terminal's: blue is 1 on the PC, 4 on the terminal.
      {0x1E, D::Sixteen, {11, 4, false, false}},  // yellow on blue
      {0x4A, D::Sixteen, {10, 1, false, false}},  // light green on red
      {0x36, D::Sixteen, {3, 6, false, false}},   // brown on cyan
      {0x08, D::Eight, {0, 0, true, false}},      // dark grey as bold black
      {0x1F, D::None, {-1, -1, true, false}},     // white on blue: the foreground is brighter
      {0x71, D::None, {-1, -1, false, true}},     // blue on grey: the background is brighter
      {0x7F, D::None, {-1, -1, true, false}},
      // The blink bit is not shown.
      {0x87, D::Sixteen, {7, 0, false, false}},
      {0xF0, D::None, {-1, -1, false, true}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LookOfAttribute(c.attr, c.depth), c.look)
        << "attribute " << std::hex << int{c.attr} << " depth " << static_cast<int>(c.depth);
  }
}

TEST(TerminalLook, SizeNoticeFitsAnyTerminal) {
  for (int columns = -1; columns <= 90; ++columns) {
    for (int rows = -1; rows <= 30; ++rows) {
      const auto lines = SizeNoticeLines(columns, rows);
      EXPECT_LE(static_cast<int>(lines.size()), std::max(rows, 0));
      for (const auto& line : lines) EXPECT_LE(static_cast<int>(line.size()), columns);
    }
  }
  EXPECT_EQ(SizeNoticeLines(79, 25),
            std::vector<std::string>{"Please make this terminal at least 80 x 25 characters."});
  EXPECT_EQ(SizeNoticeLines(20, 3), (std::vector<std::string>{
                                        "Please make this",
                                        "terminal at least 80",
                                        "x 25 characters.",
                                    }));
  EXPECT_EQ(SizeNoticeLines(5, 1), std::vector<std::string>{"Pleas"});
}

}  // namespace
}  // namespace kv
