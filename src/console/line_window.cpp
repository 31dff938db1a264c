// The band's rows hold nothing but the window's lines, so a one-line move scrolls their whole
// width: the screen records a full-width scroll, and the terminal can then scroll the rows in
// its own scrolling region instead of having them drawn again.
#include "console/line_window.hpp"

#include <algorithm>
#include <utility>

#include "console/console.hpp"

namespace kv {

LineWindow::LineWindow(Machine& m, int firstRow, int rows, int lines, DrawLine drawLine)
    : m_(m), firstRow_(firstRow), rows_(rows), lines_(lines), drawLine_(std::move(drawLine)) {}

void LineWindow::draw() {
  for (int r = 0; r < rows_; ++r) drawLine_(top_ + r, firstRow_ + r);
}

bool LineWindow::lineUp() {
  if (cursor_ == 0) return false;
  if (cursor_ == top_) {
    ScrollWindowDown(m_, firstRow_, 0, firstRow_ + rows_ - 1, kScreenColumns - 1);
    --top_;
    drawLine_(top_, firstRow_);
  }
  --cursor_;
  return true;
}

bool LineWindow::lineDown() {
  if (cursor_ == lines_ - 1) return false;
  if (cursor_ == bottom()) {
    ScrollWindowUp(m_, firstRow_, 0, firstRow_ + rows_ - 1, kScreenColumns - 1);
    ++top_;
    drawLine_(bottom(), firstRow_ + rows_ - 1);
  }
  ++cursor_;
  return true;
}

void LineWindow::page(int top) {
  const int r = cursor_ - top_;
  top_ = std::clamp(top, 0, lines_ - rows_);
  cursor_ = top_ + r;
  draw();
}

}  // namespace kv
