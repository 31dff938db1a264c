// The fuse map editor: the page of 16 product lines on rows 7-22, the cursor with its position
// label, and the keys of the EditorKeyTable. A move by one line scrolls the page's window and
// draws only the line that comes into view; page moves redraw all 16 lines.
#include "pal/fuse_editor.hpp"

#include <algorithm>
#include <array>

#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {
namespace {

constexpr int kLabelRow = 4;
constexpr int kLabelColumn = 58;
constexpr std::string_view kLabel = "( P,I ) - (  0, 0 )";
constexpr int kLabelPColumn = 70;
constexpr int kLabelIColumn = 73;
constexpr int kTensRow = 5;
constexpr int kUnitsRow = 6;
constexpr int kTextColumn = 14;
constexpr int kFirstPageRow = 7;
constexpr int kLastPageRow = 22;
constexpr int kPageLines = 16;
constexpr int kLegendRow = 24;
constexpr int kLegendColumn = 15;

enum class Action {
  NextLine,
  Right,
  Left,
  MarkBlown,
  MarkIntact,
  Home,
  End,
  Up,
  Down,
  PageUp,
  PageDown,
  PageTop,
  PageBottom,
  WordLeft,
  WordRight,
  FirstPage,
  LastPage,
};

struct EditorKey {
  std::uint8_t code;
  bool extended;
  Action action;
};

// Looked up from the first entry to the last for an ordinary key, among the extended entries
// only for an extended key; so an ordinary character whose code is an extended key's acts as
// that key ("H" as Up, "M" as Right, ...).
constexpr std::array<EditorKey, 19> EditorKeyTable = {{
    {key::Enter, false, Action::NextLine},
    {0x20, false, Action::Right},  // Space
    {key::Backspace, false, Action::Left},
    {0x2D, false, Action::MarkBlown},   // "-"
    {0x58, false, Action::MarkIntact},  // "X" (and "x")
    {scan::Home, true, Action::Home},
    {scan::End, true, Action::End},
    {scan::Up, true, Action::Up},
    {scan::Down, true, Action::Down},
    {scan::Left, true, Action::Left},
    {scan::Right, true, Action::Right},
    {scan::PgUp, true, Action::PageUp},
    {scan::PgDn, true, Action::PageDown},
    {scan::CtrlHome, true, Action::PageTop},
    {scan::CtrlEnd, true, Action::PageBottom},
    {scan::CtrlLeft, true, Action::WordLeft},
    {scan::CtrlRight, true, Action::WordRight},
    {scan::CtrlPgUp, true, Action::FirstPage},
    {scan::CtrlPgDn, true, Action::LastPage},
}};

const EditorKey* FindEditorKey(std::uint8_t code, bool extended) {
  for (const EditorKey& k : EditorKeyTable)
    if (k.code == code && (k.extended || !extended)) return &k;
  return nullptr;
}

// Two places: the tens digit or a blank, then the units digit.
std::string TwoPlaces(int value) {
  std::string text(2, ' ');
  if (value >= 10) text[0] = static_cast<char>('0' + value / 10 % 10);
  text[1] = static_cast<char>('0' + value % 10);
  return text;
}

class Editor {
 public:
  explicit Editor(Machine& m) : m_(m), n_(m.geometry.inputLines), lines_(m.geometry.productLines) {}

  void run() {
    drawScreen();
    for (;;) {
      std::uint8_t k = ReadKey(m_);
      if (k == key::Esc) {
        ClearWindow(m_, 0, 0, 24, 79);
        return;
      }
      const bool extended = k == key::Extended;
      if (extended)
        k = ReadKey(m_);
      else if (k == 'x')
        k = 'X';
      const EditorKey* entry = FindEditorKey(k, extended);
      if (entry == nullptr) continue;
      setCursorCell(kAttrNormal);
      act(entry->action);
      showCursor();
    }
  }

 private:
  int row() const { return kFirstPageRow + p_ - t_; }

  void drawScreen() {
    ClearWindow(m_, 4, 0, 24, 79);
    PutText(m_, kLabel, kLabelRow, kLabelColumn, kAttrNormal);
    PutText(m_, FuseHeadingTens(n_), kTensRow, kTextColumn, kAttrNormal);
    PutText(m_, FuseHeadingUnits(n_), kUnitsRow, kTextColumn, kAttrNormal);
    SetCursor(m_, kLegendRow, 0);
    FillAtCursor(m_, ' ', kAttrHighlight, kScreenColumns);
    PutText(m_, kFuseLegend, kLegendRow, kLegendColumn, kAttrHighlight);
    drawPage();
    showCursor();
  }

  void drawLine(int productLine, int screenRow) {
    PutText(m_, FuseLineText(m_.geometry, m_.patternMemory, productLine), screenRow, kTextColumn,
            kAttrNormal);
  }

  void drawPage() {
    for (int r = 0; r < kPageLines; ++r) drawLine(t_ + r, kFirstPageRow + r);
  }

  // Rewrites the character under the cursor in `attr`.
  void setCursorCell(std::uint8_t attr) {
    SetCursor(m_, row(), FuseColumn(i_));
    FillAtCursor(m_, ReadAtCursor(m_).ch, attr, 1);
  }

  void showCursor() {
    PutText(m_, TwoPlaces(p_), kLabelRow, kLabelPColumn, kAttrNormal);
    PutText(m_, TwoPlaces(i_), kLabelRow, kLabelIColumn, kAttrNormal);
    setCursorCell(kAttrBright);
  }

  // The page moves by one line with the cursor: the window scrolls and the new line is drawn.
  // The page's rows hold nothing outside the fuse columns, so their whole width scrolls, which
  // the terminal can do as a scrolling region instead of drawing the rows again.
  void scrollUp() {
    ++t_;
    ScrollWindowUp(m_, kFirstPageRow, 0, kLastPageRow, kScreenColumns - 1);
    drawLine(t_ + kPageLines - 1, kLastPageRow);
  }
  void scrollDown() {
    --t_;
    ScrollWindowDown(m_, kFirstPageRow, 0, kLastPageRow, kScreenColumns - 1);
    drawLine(t_, kFirstPageRow);
  }

  void up() {
    if (p_ == 0) return;
    if (p_ == t_) scrollDown();
    --p_;
  }
  void down() {
    if (p_ == lines_ - 1) return;
    if (p_ == t_ + kPageLines - 1) scrollUp();
    ++p_;
  }
  void left() {
    if (i_ > 0) {
      --i_;
    } else if (p_ > 0) {
      up();
      i_ = n_ - 1;
    }
  }
  void right() {
    if (i_ < n_ - 1) {
      ++i_;
    } else if (p_ < lines_ - 1) {
      down();
      i_ = 0;
    }
  }

  void mark(bool blown) {
    const PalGeometry& g = m_.geometry;
    if (!IsPhantomFuse(g, p_, i_)) {
      SetFuseBlown(g, m_.patternMemory, p_, i_, blown);
      SetCursor(m_, row(), FuseColumn(i_));
      FillAtCursor(m_, blown ? '-' : 'X', kAttrNormal, 1);
    }
    right();
  }

  // Moves the page and the cursor together by `delta` lines and redraws the page.
  void movePage(int delta) {
    t_ += delta;
    p_ += delta;
    drawPage();
  }

  void act(Action action) {
    switch (action) {
      case Action::NextLine:
        i_ = n_ - 1;
        right();
        break;
      case Action::Right:
        right();
        break;
      case Action::Left:
        left();
        break;
      case Action::MarkBlown:
        mark(true);
        break;
      case Action::MarkIntact:
        mark(false);
        break;
      case Action::Home:
        i_ = 0;
        break;
      case Action::End:
        i_ = n_ - 1;
        break;
      case Action::Up:
        up();
        break;
      case Action::Down:
        down();
        break;
      case Action::PageUp:
        if (t_ > 0) movePage(-std::min(kPageLines, t_));
        break;
      case Action::PageDown:
        if (lines_ - t_ > kPageLines) movePage(std::min(kPageLines, lines_ - t_ - kPageLines));
        break;
      case Action::PageTop:
        p_ = t_;
        i_ = 0;
        break;
      case Action::PageBottom:
        p_ = t_ + kPageLines - 1;
        i_ = 0;
        break;
      case Action::WordLeft:
        if (i_ == 0)
          left();
        else
          i_ = i_ <= 8 ? 0 : i_ - 8;
        break;
      case Action::WordRight:
        if (i_ == n_ - 1)
          right();
        else
          i_ = i_ + 9 >= n_ ? n_ - 1 : i_ + 8;
        break;
      case Action::FirstPage:
        movePage(-t_);
        break;
      case Action::LastPage:
        movePage(lines_ - kPageLines - t_);
        break;
    }
  }

  Machine& m_;
  const int n_;      // input lines
  const int lines_;  // product lines
  int p_ = 0;        // cursor product line
  int i_ = 0;        // cursor input line
  int t_ = 0;        // product line on the first row of the page
};

}  // namespace

std::string FuseHeadingTens(int inputLines) {
  std::string text = "               11 1111 1111 2222 2222 2233";
  if (inputLines == 40) text += " 3333 3333";
  return text;
}

std::string FuseHeadingUnits(int inputLines) {
  std::string text = "   0123 4567 8901 2345 6789 0123 4567 8901";
  if (inputLines == 40) text += " 2345 6789";
  return text;
}

std::string FuseLineText(const PalGeometry& g, const PatternMemory& map, int productLine) {
  std::string text = TwoPlaces(productLine);
  text += ' ';
  const bool phantomLine = IsPhantomProduct(g, productLine);
  for (int i = 0; i < g.inputLines; ++i) {
    if (phantomLine || IsPhantomInput(g, i))
      text += '0';
    else
      text += IsFuseBlown(g, map, productLine, i) ? '-' : 'X';
    if (i % 4 == 3) text += ' ';
  }
  return text;
}

void FuseEditor(Machine& m) {
  Editor(m).run();
}

}  // namespace kv
