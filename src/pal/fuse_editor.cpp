// The fuse map editor: the page of 16 product lines on rows 7-22, the cursor with its position
// label, and the keys of the EditorKeyTable. A move by one line scrolls the page's window and
// draws only the line that comes into view; page moves redraw all 16 lines. The scrolling and
// paging are the LineWindow's; the fuse columns, the marks and the label are this editor's.
#include "pal/fuse_editor.hpp"

#include <array>
#include <cstdint>

#include "console/console.hpp"
#include "console/line_window.hpp"
#include "core/machine.hpp"
#include "pal/fuse_map.hpp"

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

class Editor {
 public:
  explicit Editor(Machine& m)
      : m_(m),
        n_(m.geometry.inputLines),
        lines_(m.geometry.productLines),
        page_(m, kFirstPageRow, kPageLines, lines_,
              [this](int productLine, int row) { drawLine(productLine, row); }) {}

  void run() {
    drawScreen();
    for (;;) {
      std::uint8_t k = ReadKey(m_);
      if (k == key::Esc) {
        ClearScreen(m_);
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
  int row() const { return page_.cursorRow(); }

  void drawScreen() {
    ClearWindow(m_, kMenuAreaTop, kLeftColumn, kMessageAreaBottom, kRightColumn);
    PutText(m_, kLabel, kLabelRow, kLabelColumn, kAttrNormal);
    PutText(m_, FuseHeadingTens(n_), kTensRow, kTextColumn, kAttrNormal);
    PutText(m_, FuseHeadingUnits(n_), kUnitsRow, kTextColumn, kAttrNormal);
    SetCursor(m_, kLegendRow, 0);
    FillAtCursor(m_, ' ', kAttrHighlight, kScreenColumns);
    PutText(m_, kFuseLegend, kLegendRow, kLegendColumn, kAttrHighlight);
    page_.draw();
    showCursor();
  }

  void drawLine(int productLine, int screenRow) {
    PutText(m_, FuseLineText(m_.geometry, m_.patternMemory, productLine), screenRow, kTextColumn,
            kAttrNormal);
  }

  // Rewrites the character under the cursor in `attr`.
  void setCursorCell(std::uint8_t attr) {
    SetCursor(m_, row(), FuseColumn(i_));
    FillAtCursor(m_, ReadAtCursor(m_).ch, attr, 1);
  }

  void showCursor() {
    PutText(m_, TwoPlaces(page_.cursor()), kLabelRow, kLabelPColumn, kAttrNormal);
    PutText(m_, TwoPlaces(i_), kLabelRow, kLabelIColumn, kAttrNormal);
    setCursorCell(kAttrBright);
  }

  void left() {
    if (i_ > 0)
      --i_;
    else if (page_.lineUp())
      i_ = n_ - 1;
  }
  void right() {
    if (i_ < n_ - 1)
      ++i_;
    else if (page_.lineDown())
      i_ = 0;
  }

  void mark(bool blown) {
    const PalGeometry& g = m_.geometry;
    const int p = page_.cursor();
    if (!IsPhantomFuse(g, p, i_)) {
      SetFuseBlown(g, m_.patternMemory, p, i_, blown);
      SetCursor(m_, row(), FuseColumn(i_));
      FillAtCursor(m_, blown ? '-' : 'X', kAttrNormal, 1);
    }
    right();
  }

  void act(Action action) {
    if (action == Action::MarkBlown || action == Action::MarkIntact)
      mark(action == Action::MarkBlown);
    else if (!moveAlongLine(action))
      moveLines(action);
  }

  // A move of the cursor along the input lines; false for any other action.
  bool moveAlongLine(Action action) {
    switch (action) {
      case Action::NextLine:
        i_ = n_ - 1;
        right();
        return true;
      case Action::Right:
        right();
        return true;
      case Action::Left:
        left();
        return true;
      case Action::Home:
        i_ = 0;
        return true;
      case Action::End:
        i_ = n_ - 1;
        return true;
      case Action::WordLeft:
        if (i_ == 0)
          left();
        else
          i_ = i_ <= 8 ? 0 : i_ - 8;
        return true;
      case Action::WordRight:
        if (i_ == n_ - 1)
          right();
        else
          i_ = i_ + 9 >= n_ ? n_ - 1 : i_ + 8;
        return true;
      default:
        return false;
    }
  }

  // A move of the cursor or the page over the product lines.
  void moveLines(Action action) {
    switch (action) {
      case Action::Up:
        page_.lineUp();
        break;
      case Action::Down:
        page_.lineDown();
        break;
      case Action::PageUp:  // by 16 lines, or as far as the first page
        if (page_.top() > 0) page_.page(page_.top() - kPageLines);
        break;
      case Action::PageDown:  // by 16 lines, or as far as the last page
        if (lines_ - page_.top() > kPageLines) page_.page(page_.top() + kPageLines);
        break;
      case Action::PageTop:
        page_.toTop();
        i_ = 0;
        break;
      case Action::PageBottom:
        page_.toBottom();
        i_ = 0;
        break;
      case Action::FirstPage:
        page_.page(0);
        break;
      case Action::LastPage:
        page_.page(lines_ - kPageLines);
        break;
      default:
        break;
    }
  }

  Machine& m_;
  const int n_;      // input lines
  const int lines_;  // product lines
  LineWindow page_;  // the top product line T and the cursor product line P
  int i_ = 0;        // cursor input line I
};

}  // namespace

void FuseEditor(Machine& m) {
  Editor(m).run();
}

}  // namespace kv
