// The window of the full-screen editors: a band of full-width screen rows that shows as many
// consecutive lines of a longer list, with a cursor line inside it. A one-line move past the
// band's edge scrolls it by a row and draws only the line that comes into view; a page move
// draws every line anew. What a line looks like, and what the cursor does within it, is the
// editor's own.
#pragma once

#include <functional>

namespace kv {

class Machine;

class LineWindow {
 public:
  // Draws line `line` of the list on screen row `row`.
  using DrawLine = std::function<void(int line, int row)>;

  // `rows` screen rows from `firstRow` on, showing lines of a list of `lines` lines (at least
  // `rows`); the window starts at line 0 with the cursor on it. Nothing is drawn yet.
  LineWindow(Machine& m, int firstRow, int rows, int lines, DrawLine drawLine);

  int top() const { return top_; }
  int bottom() const { return top_ + rows_ - 1; }
  int cursor() const { return cursor_; }
  // The screen row of a line of the window.
  int row(int line) const { return firstRow_ + line - top_; }
  int cursorRow() const { return row(cursor_); }

  // Every line of the window.
  void draw();

  // The cursor one line up (down); at the window's top (bottom) line the window scrolls with
  // it. On the list's first (last) line nothing happens and the answer is false.
  bool lineUp();
  bool lineDown();

  // The cursor on the window's top or bottom line.
  void toTop() { cursor_ = top_; }
  void toBottom() { cursor_ = bottom(); }

  // The window from line `top` on (held inside the list), the cursor on the same row of it,
  // every line drawn anew.
  void page(int top);

 private:
  Machine& m_;
  int firstRow_;
  int rows_;
  int lines_;
  DrawLine drawLine_;
  int top_ = 0;
  int cursor_ = 0;
};

}  // namespace kv
