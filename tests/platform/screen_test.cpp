// The in-memory screen's window operations and its cells at the edges.
#include "platform/screen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace kv {
namespace {

TEST(Screen, ScrollDownBlanksTopRowOfWindowOnly) {
  Screen s;
  s.at(3, 0).ch = 'A';
  s.at(4, 0).ch = 'B';
  s.at(24, 0).ch = 'Z';
  s.scrollDown(3, 0, 24, 79);
  EXPECT_EQ(s.at(3, 0).ch, ' ');
  EXPECT_EQ(s.at(4, 0).ch, 'A');
  EXPECT_EQ(s.at(5, 0).ch, 'B');
}

// Debug and sanitizer builds (KV_CHECKED) refuse a cell off the screen, so that no test can
// pass on a write that a release build would quietly move to the edge.
TEST(Screen, ACellOffTheScreenIsAnErrorInCheckedBuilds) {
  Screen s;
  EXPECT_NO_THROW(s.at(0, 0));
  EXPECT_NO_THROW(s.at(24, 79));
  for (const auto& [row, col] : {std::pair{25, 0}, {-1, 0}, {0, 80}, {0, -1}, {30, 90}}) {
#ifdef KV_CHECKED
    EXPECT_THROW(s.at(row, col), std::out_of_range) << row << "," << col;
#else
    EXPECT_EQ(&s.at(row, col), &s.at(std::clamp(row, 0, 24), std::clamp(col, 0, 79)));
#endif
  }
}

}  // namespace
}  // namespace kv
