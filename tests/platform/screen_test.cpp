// The in-memory screen's window operations.
#include "platform/screen.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kv
