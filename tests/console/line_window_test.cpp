// The editors' window of lines: moves inside the window draw nothing, a move past its edge
// scrolls the band's full width by one row and draws the one new line, the list's ends stop
// the cursor, and a page move keeps the cursor's row and draws every line.
#include "console/line_window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/console.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

constexpr int kFirstRow = 10, kRows = 4, kLines = 10;

// A window of 4 rows from row 10 over a list of 10 lines, each line drawn as "L<n>" and
// remembered as (line, row).
struct Fixture {
  Fixture()
      : window(t.m(), kFirstRow, kRows, kLines, [this](int line, int row) {
          drawn.emplace_back(line, row);
          std::string text = "L";  // appended, clear of g++ 12's false -Wrestrict
          text += std::to_string(line);
          PutText(t.m(), text, row, 0, kAttrNormal);
        }) {
    window.draw();
    drawn.clear();
    scrolls = t.m().screen.scrollCount();
  }
  // The rows of the band as the line numbers they show.
  std::vector<std::string> band() const {
    std::vector<std::string> rows;
    for (int r = kFirstRow; r < kFirstRow + kRows; ++r) rows.push_back(t.trimmedRow(r));
    return rows;
  }
  std::vector<RowScroll> scrolled() const {
    return t.m().screen.scrollsSince(scrolls).value_or(std::vector<RowScroll>{});
  }

  TestMachine t;
  std::vector<std::pair<int, int>> drawn;
  std::uint64_t scrolls = 0;
  LineWindow window;
};

using Lines = std::vector<std::string>;
using Drawn = std::vector<std::pair<int, int>>;

TEST(LineWindow, AMovePastTheBottomScrollsTheBandAndDrawsOnlyTheNewLine) {
  Fixture f;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(f.window.lineDown());
  EXPECT_EQ(f.window.cursor(), 3);
  EXPECT_EQ(f.window.cursorRow(), 13);
  EXPECT_TRUE(f.drawn.empty());
  EXPECT_TRUE(f.scrolled().empty());

  ASSERT_TRUE(f.window.lineDown());
  EXPECT_EQ(f.window.top(), 1);
  EXPECT_EQ(f.window.bottom(), 4);
  EXPECT_EQ(f.window.cursorRow(), 13);
  EXPECT_EQ(f.drawn, (Drawn{{4, 13}}));
  EXPECT_EQ(f.scrolled(), (std::vector<RowScroll>{{kFirstRow, 13, true}}));
  EXPECT_EQ(f.band(), (Lines{"L1", "L2", "L3", "L4"}));
}

TEST(LineWindow, AMovePastTheTopScrollsTheOtherWay) {
  Fixture f;
  f.window.page(5);
  f.drawn.clear();
  f.scrolls = f.t.m().screen.scrollCount();
  ASSERT_TRUE(f.window.lineUp());
  EXPECT_EQ(f.window.top(), 4);
  EXPECT_EQ(f.window.cursor(), 4);
  EXPECT_EQ(f.window.cursorRow(), kFirstRow);
  EXPECT_EQ(f.drawn, (Drawn{{4, kFirstRow}}));
  EXPECT_EQ(f.scrolled(), (std::vector<RowScroll>{{kFirstRow, 13, false}}));
  EXPECT_EQ(f.band(), (Lines{"L4", "L5", "L6", "L7"}));
}

TEST(LineWindow, TheListsEndsStopTheCursor) {
  Fixture f;
  EXPECT_FALSE(f.window.lineUp());
  EXPECT_EQ(f.window.cursor(), 0);
  for (int k = 0; k < kLines - 1; ++k) ASSERT_TRUE(f.window.lineDown()) << k;
  EXPECT_EQ(f.window.top(), kLines - kRows);
  f.drawn.clear();
  EXPECT_FALSE(f.window.lineDown());
  EXPECT_EQ(f.window.cursor(), kLines - 1);
  EXPECT_EQ(f.window.top(), kLines - kRows);
  EXPECT_TRUE(f.drawn.empty());
  EXPECT_EQ(f.band(), (Lines{"L6", "L7", "L8", "L9"}));
}

TEST(LineWindow, APageKeepsTheCursorsRowInsideTheListAndDrawsEveryLine) {
  struct Case {
    int top;
    int expectedTop;
  };
  for (const Case c : {Case{5, 5}, Case{100, 6}, Case{-3, 0}}) {
    Fixture f;
    f.window.lineDown();
    f.window.lineDown();
    f.window.page(c.top);
    EXPECT_EQ(f.window.top(), c.expectedTop) << c.top;
    EXPECT_EQ(f.window.cursor(), c.expectedTop + 2) << c.top;
    EXPECT_EQ(f.window.cursorRow(), kFirstRow + 2) << c.top;
    const int t = c.expectedTop;
    EXPECT_EQ(f.drawn, (Drawn{{t, 10}, {t + 1, 11}, {t + 2, 12}, {t + 3, 13}})) << c.top;
    EXPECT_TRUE(f.scrolled().empty()) << c.top;
  }
}

TEST(LineWindow, TopAndBottomMoveOnlyTheCursor) {
  Fixture f;
  f.window.page(3);
  f.drawn.clear();
  f.window.toBottom();
  EXPECT_EQ(f.window.cursor(), 6);
  f.window.toTop();
  EXPECT_EQ(f.window.cursor(), 3);
  EXPECT_EQ(f.window.top(), 3);
  EXPECT_TRUE(f.drawn.empty());
}

}  // namespace
}  // namespace kv
