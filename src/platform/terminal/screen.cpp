// The in-memory text screen.
#include "platform/terminal/screen.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace kv {

// Cells lie row by row, so row 2, column 5 is cell 2 * 80 + 5 = 165. Both forms of at() come
// through here.
int Screen::index(int row, int col) {
#ifdef KV_CHECKED
  // A cell off the screen is a fault of the caller; a release build keeps to the nearest cell.
  if (row < 0 || row >= kScreenRows || col < 0 || col >= kScreenColumns)
    throw std::out_of_range("screen cell " + std::to_string(row) + "," + std::to_string(col) +
                            " is off the screen");
#endif
  // Without the clamp a release build would index outside cells_; row 25 becomes 24 here, the last
  // row.
  row = std::clamp(row, 0, kScreenRows - 1);
  col = std::clamp(col, 0, kScreenColumns - 1);
  return row * kScreenColumns + col;
}

void Screen::setCursor(CursorPos pos) {
  cursor_.row = std::clamp(pos.row, 0, kScreenRows - 1);
  cursor_.col = std::clamp(pos.col, 0, kScreenColumns - 1);
}

namespace {
struct Rect {
  int top, left, bottom, right;
};
// Each edge is clamped by itself, so a rectangle wholly below the screen (rows 30 to 40) shrinks
// to row 24 and is not empty.
Rect clampRect(int top, int left, int bottom, int right) {
  return {std::clamp(top, 0, kScreenRows - 1), std::clamp(left, 0, kScreenColumns - 1),
          std::clamp(bottom, 0, kScreenRows - 1), std::clamp(right, 0, kScreenColumns - 1)};
}
}  // namespace

void Screen::clear(int top, int left, int bottom, int right) {
  const Rect r = clampRect(top, left, bottom, right);
  for (int row = r.top; row <= r.bottom; ++row)
    for (int col = r.left; col <= r.right; ++col) at(row, col) = Cell{};
}

void Screen::recordScroll(int top, int left, int bottom, int right, bool up) {
  // Only full-width bands: a terminal scrolls whole rows.
  if (left != 0 || right != kScreenColumns - 1 || top >= bottom) return;
  // Scroll number n sits in slot n % 32, so scroll 32 overwrites scroll 0. The count is never
  // reduced; scrollsSince() relies on that to tell which scrolls are still kept.
  scrolls_[scrollCount_ % kKeptScrolls] = RowScroll{top, bottom, up};
  ++scrollCount_;
}

std::optional<std::vector<RowScroll>> Screen::scrollsSince(std::uint64_t count) const {
  // The first test must come first, because the unsigned subtraction would wrap for a count that
  // is too large. With 40 scrolls made, 8 to 39 are kept: a count of 8 gives 32 scrolls, 7 gives
  // nothing, and 40 gives an empty list.
  if (count > scrollCount_ || scrollCount_ - count > kKeptScrolls) return std::nullopt;
  std::vector<RowScroll> out;
  for (std::uint64_t n = count; n < scrollCount_; ++n) out.push_back(scrolls_[n % kKeptScrolls]);
  return out;
}

void Screen::scrollUp(int top, int left, int bottom, int right) {
  const Rect r = clampRect(top, left, bottom, right);
  recordScroll(r.top, r.left, r.bottom, r.right, true);
  // Runs from the top down, so that each row is read before it is overwritten; scrollDown() runs
  // from the bottom up for the same reason.
  for (int row = r.top; row < r.bottom; ++row)
    for (int col = r.left; col <= r.right; ++col) at(row, col) = at(row + 1, col);
  for (int col = r.left; col <= r.right; ++col) at(r.bottom, col) = Cell{};
}

void Screen::scrollDown(int top, int left, int bottom, int right) {
  const Rect r = clampRect(top, left, bottom, right);
  recordScroll(r.top, r.left, r.bottom, r.right, false);
  for (int row = r.bottom; row > r.top; --row)
    for (int col = r.left; col <= r.right; ++col) at(row, col) = at(row - 1, col);
  for (int col = r.left; col <= r.right; ++col) at(r.top, col) = Cell{};
}

std::string Screen::rowText(int row) const {
  std::string text;
  text.reserve(kScreenColumns);
  for (int col = 0; col < kScreenColumns; ++col) text.push_back(static_cast<char>(at(row, col).ch));
  return text;
}

// The memcmp in operator== is right only while a Cell has no padding and equal cells have equal
// bytes; a field that breaks this stops the build.
static_assert(sizeof(Cell) == 2 && std::has_unique_object_representations_v<Cell>);

bool Screen::operator==(const Screen& other) const {
  return cursor_ == other.cursor_ && bells_ == other.bells_ && scrollCount_ == other.scrollCount_ &&
         scrolls_ == other.scrolls_ &&
         std::memcmp(cells_.data(), other.cells_.data(), sizeof cells_) == 0;
}

}  // namespace kv
