// The in-memory screen's window operations and its cells at the edges.
#include "platform/terminal/screen.hpp"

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

// The renderer replays full-width scrolls from the screen's record; a scroll it cannot know
// of any more makes it fall back to drawing the difference.
TEST(Screen, RecordsFullWidthScrollsInOrder) {
  Screen s;
  const std::uint64_t start = s.scrollCount();
  s.scrollUp(6, 0, 21, 79);
  s.scrollDown(6, 0, 21, 79);
  s.scrollUp(0, 0, 24, 79);
  s.scrollUp(4, 10, 22, 79);  // not full width: a terminal cannot scroll it alone
  s.scrollUp(7, 0, 7, 79);    // one row: nothing moves
  s.clear(0, 0, 24, 79);
  const auto scrolls = s.scrollsSince(start);
  ASSERT_TRUE(scrolls);
  EXPECT_EQ(*scrolls, (std::vector<RowScroll>{{6, 21, true}, {6, 21, false}, {0, 24, true}}));
  EXPECT_EQ(s.scrollsSince(s.scrollCount()), std::vector<RowScroll>{});
  EXPECT_FALSE(s.scrollsSince(s.scrollCount() + 1));  // a count of another screen

  for (int i = 0; i < 100; ++i) s.scrollUp(6, 0, 21, 79);
  EXPECT_FALSE(s.scrollsSince(start));  // too many ago
  const auto latest = s.scrollsSince(s.scrollCount() - 2);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->size(), 2u);
}

}  // namespace
}  // namespace kv
