// The program's 80 x 25 text screen as memory: cells of a code page 437 character and an
// attribute byte, and the hardware cursor. The console kit is the only code that writes it;
// a renderer shows it on a terminal, a test reads it directly. Scrolls of whole rows are
// recorded, so that a renderer can have the terminal scroll instead of redrawing the rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
inline constexpr std::size_t kScreenCells = std::size_t{kScreenRows} * kScreenColumns;

// The bell character: written to the screen it rings instead of taking a cell.
inline constexpr std::uint8_t kBell = 0x07;

inline constexpr std::uint8_t kAttrNormal = 0x07;     // light grey on black
inline constexpr std::uint8_t kAttrBright = 0x0F;     // bright white on black
inline constexpr std::uint8_t kAttrHighlight = 0x70;  // black on light grey

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = kAttrNormal;
  bool operator==(const Cell&) const = default;
};

struct CursorPos {
  int row = 0;
  int col = 0;
  bool operator==(const CursorPos&) const = default;
};

// A scroll of the full-width band of rows top-bottom by one row, up or down.
struct RowScroll {
  int top = 0;
  int bottom = 0;
  bool up = true;
  bool operator==(const RowScroll&) const = default;
};

class Screen {
 public:
  // A cell off the screen is an error in debug and sanitizer builds (std::out_of_range); a
  // release build takes the nearest cell on the screen.
  Cell& at(int row, int col) { return cells_[index(row, col)]; }
  const Cell& at(int row, int col) const { return cells_[index(row, col)]; }

  CursorPos cursor() const { return cursor_; }
  void setCursor(CursorPos pos);

  // Blanks the rectangle with attribute 07h.
  void clear(int top, int left, int bottom, int right);
  // Moves the rectangle's rows up (or down) by one; the freed row is blanked with 07h.
  void scrollUp(int top, int left, int bottom, int right);
  void scrollDown(int top, int left, int bottom, int right);

  // Every scroll of full-width rows is counted and the latest ones are kept, oldest first.
  // scrollsSince(n) gives those made after the count was n, or nothing when some of them are
  // no longer kept (or n is not a count of this screen); a renderer then draws the difference
  // alone, which is always enough to be right.
  std::uint64_t scrollCount() const { return scrollCount_; }
  std::optional<std::vector<RowScroll>> scrollsSince(std::uint64_t count) const;

  // The characters of one row as bytes (code page 437), for tests and diagnostics.
  std::string rowText(int row) const;

  // The bell is counted; the terminal rings it when the screen is next shown.
  void ringBell() { ++bells_; }
  unsigned bells() const { return bells_; }

  // The terminal compares the screen with the one it showed at every wait of the link, most
  // often unchanged: the cells are compared as one block of bytes.
  bool operator==(const Screen& other) const;

 private:
  static int index(int row, int col);
  void recordScroll(int top, int left, int bottom, int right, bool up);

  static constexpr std::size_t kKeptScrolls = 32;
  std::array<Cell, kScreenCells> cells_{};
  CursorPos cursor_{};
  unsigned bells_ = 0;
  std::array<RowScroll, kKeptScrolls> scrolls_{};  // the latest, by count modulo kKeptScrolls
  std::uint64_t scrollCount_ = 0;
};

}  // namespace kv
