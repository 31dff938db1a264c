// The buffer editor: the window of 16 lines on rows 6-21, the cursor and its marks, and the
// key table. The screen is changed cell by cell: a move rewrites the byte it leaves, the byte
// it reaches and the address on row 2; a move past the window's edge scrolls rows 6-21 by one
// and draws the new line; only paging redraws all 16 lines. The scrolling and paging are the
// LineWindow's; the byte columns, the digits and the marks are this editor's.
#include "buffer/buffer_editor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "buffer/buffer_print.hpp"
#include "console/console.hpp"
#include "console/line_window.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

// HEX INPUT (0) or ASCII INPUT (1).
enum class Entry : std::uint8_t { Hex = 0, Ascii = 1 };

// The editor's state within the line the cursor is on, set afresh at every start. Lines are
// numbered 0 to FFFh, line L holding the bytes L x 16 to L x 16 + 15; the window of lines and
// the cursor line are the LineWindow's.
struct EditWindow {
  int column = 0;  // the byte within the line, 0-15
  int digit = 0;   // HEX INPUT: 0 the high digit, 1 the low one
  Entry InputMode = Entry::Hex;
};

enum class EditAction {
  LineUp,
  LineDown,
  ByteLeft,
  EightLeft,
  ByteRight,
  EightRight,
  LineStart,
  WindowTop,
  LineEnd,
  WindowBottom,
  PageUp,
  BlockUp,
  PageDown,
  BlockDown,
  NextDigit,
  NextLine,
  PreviousDigit,
};

struct EditKey {
  std::uint8_t code;  // a scan code, or 20h, 0Dh, 08h fed in for Space, Enter, Backspace
  EditAction action;
};

constexpr std::array<EditKey, 17> EditKeyTable = {{
    {scan::Up, EditAction::LineUp},
    {scan::Down, EditAction::LineDown},
    {scan::Left, EditAction::ByteLeft},
    {scan::CtrlLeft, EditAction::EightLeft},
    {scan::Right, EditAction::ByteRight},
    {scan::CtrlRight, EditAction::EightRight},
    {scan::Home, EditAction::LineStart},
    {scan::CtrlHome, EditAction::WindowTop},
    {scan::End, EditAction::LineEnd},
    {scan::CtrlEnd, EditAction::WindowBottom},
    {scan::PgUp, EditAction::PageUp},
    {scan::CtrlPgUp, EditAction::BlockUp},
    {scan::PgDn, EditAction::PageDown},
    {scan::CtrlPgDn, EditAction::BlockDown},
    {0x20, EditAction::NextDigit},
    {0x0D, EditAction::NextLine},
    {0x08, EditAction::PreviousDigit},
}};

constexpr std::uint8_t kCtrlA = 0x01;
constexpr int kLines = 0x1000;
constexpr int kLastTopLine = 0xFF0;
constexpr int kWindowLines = 16;
constexpr int kFirstWindowRow = 6;
constexpr int kFirstDigitColumn = 9;
constexpr int kFirstCharColumn = 61;
constexpr int kLineWidth = 77;  // a window line is written from column 0 to column 76
constexpr int kAddressRow = 2;
constexpr int kAddressColumn = 68;

constexpr std::string_view kModeLabel = " INPUT MODE OF EDIT: ";
constexpr std::string_view kHexInput = "HEX INPUT  ";
constexpr std::string_view kAsciiInput = "ASCII INPUT";
constexpr int kModeColumn = 21;
constexpr std::string_view kSwapHint = "CTRL-A: SWAP INPUT MODE";
constexpr std::string_view kEditAddress = "EDIT ADDR - ( 0000 )";
constexpr int kHintColumn = 54;
constexpr std::string_view kHeader =
    "  Addr   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F      0123456789ABCDEF";
constexpr std::array<int, 2> kMarkColumns = {7, 58};  // reverse blanks on row 4 and every line

class Editor {
 public:
  explicit Editor(Machine& m)
      : m_(m), lines_(m, kFirstWindowRow, kWindowLines, kLines, [this](int line, int row) {
          drawEditLine(line, row);
        }) {}

  void run();

 private:
  std::uint16_t cursorAddress() const {
    return static_cast<std::uint16_t>(lines_.cursor() * 16 + w_.column);
  }
  std::uint8_t& cursorByte() { return m_.deviceBuffer[cursorAddress()]; }

  void start();
  void reverseBlank(int row, int column);
  void drawEditLine(int line, int row);
  void drawByte(std::uint8_t digitsAttr, std::uint8_t charAttr);
  void markCell(int row, int column);
  void showCursor();
  void showMode();

  void act(std::uint8_t code);
  // A move of the cursor along the bytes (false for any other action), and one over the lines.
  bool moveAlongLine(EditAction action);
  void moveLines(EditAction action);
  void byteLeft();
  void byteRight();
  void digitLeft();
  void storeDigit(char digit);

  Machine& m_;
  LineWindow lines_;
  EditWindow w_;
};

void Editor::reverseBlank(int row, int column) {
  SetCursor(m_, row, column);
  FillAtCursor(m_, ' ', kAttrHighlight, 1);
}

// The line's address, its 16 bytes as digits and as characters, and the two reverse blanks,
// at its row of the window.
void Editor::drawEditLine(int line, int row) {
  const std::string text =
      FormatDumpLine(m_.deviceBuffer, static_cast<std::uint16_t>(line * 16), 16);
  PutText(m_, std::string_view(text).substr(0, kLineWidth), row, 0, kAttrNormal);
  for (int column : kMarkColumns) reverseBlank(row, column);
}

void Editor::showMode() {
  PutText(m_, w_.InputMode == Entry::Hex ? kHexInput : kAsciiInput, 0, kModeColumn, kAttrNormal);
}

void Editor::start() {
  ClearScreen(m_);
  PutText(m_, kModeLabel, 0, 0, kAttrNormal);
  showMode();
  PutText(m_, kSwapHint, 0, kHintColumn, kAttrHighlight);
  ClearWindow(m_, kAddressRow, kLeftColumn, kScreenBottom, kRightColumn);
  PutText(m_, kEditAddress, kAddressRow, kHintColumn, kAttrNormal);
  SetCursor(m_, 4, 0);
  PrintString(m_, kHeader);
  for (int column : kMarkColumns) reverseBlank(4, column);
  SetCursor(m_, 5, 0);
  FillAtCursor(m_, ' ', kAttrHighlight, kScreenColumns);
  lines_.draw();
  showCursor();
}

// The byte under the cursor, both halves, from the buffer.
void Editor::drawByte(std::uint8_t digitsAttr, std::uint8_t charAttr) {
  const std::uint8_t byte = cursorByte();
  const int row = lines_.cursorRow();
  const auto digits = ByteToHex(byte);
  SetCursor(m_, row, kFirstDigitColumn + 3 * w_.column);
  FillAtCursor(m_, static_cast<std::uint8_t>(digits[0]), digitsAttr, 1);
  SetCursor(m_, row, kFirstDigitColumn + 3 * w_.column + 1);
  FillAtCursor(m_, static_cast<std::uint8_t>(digits[1]), digitsAttr, 1);
  SetCursor(m_, row, kFirstCharColumn + w_.column);
  FillAtCursor(m_, InRange(byte, 0x20, 0x7E) ? byte : '.', charAttr, 1);
}

void Editor::markCell(int row, int column) {
  SetCursor(m_, row, column);
  FillAtCursor(m_, ReadAtCursor(m_).ch, kAttrHighlight, 1);
}

// The address on row 2, the mark on the byte's other half, and the hardware cursor on the
// place of entry.
void Editor::showCursor() {
  SetCursor(m_, kAddressRow, kAddressColumn);
  PrintHexWord(m_, cursorAddress());
  const int row = lines_.cursorRow();
  const int digits = kFirstDigitColumn + 3 * w_.column;
  if (w_.InputMode == Entry::Hex) {
    markCell(row, kFirstCharColumn + w_.column);
    SetCursor(m_, row, digits + w_.digit);
  } else {
    markCell(row, digits);
    markCell(row, digits + 1);
    SetCursor(m_, row, kFirstCharColumn + w_.column);
  }
}

void Editor::byteLeft() {
  w_.digit = 0;
  if (w_.column > 0) {
    --w_.column;
  } else if (lines_.lineUp()) {
    w_.column = 15;
  }
}

void Editor::byteRight() {
  w_.digit = 0;
  if (w_.column < 15) {
    ++w_.column;
  } else if (lines_.lineDown()) {
    w_.column = 0;
  }
}

// Onto the byte's first digit from its second, else onto the second digit of the byte before.
void Editor::digitLeft() {
  if (w_.digit == 1) {
    w_.digit = 0;
  } else if (w_.column > 0) {
    --w_.column;
    w_.digit = 1;
  } else if (lines_.lineUp()) {
    w_.column = 15;
    w_.digit = 1;
  }
}

void Editor::act(std::uint8_t code) {
  const auto entry = std::find_if(EditKeyTable.begin(), EditKeyTable.end(),
                                  [code](const EditKey& k) { return k.code == code; });
  if (entry == EditKeyTable.end()) return;
  if (!moveAlongLine(entry->action)) moveLines(entry->action);
}

bool Editor::moveAlongLine(EditAction action) {
  switch (action) {
    case EditAction::ByteLeft:
      byteLeft();
      return true;
    case EditAction::ByteRight:
      byteRight();
      return true;
    case EditAction::EightLeft:
      w_.digit = 0;
      w_.column = std::max(w_.column - 8, 0);
      return true;
    case EditAction::EightRight:
      w_.digit = 0;
      w_.column = std::min(w_.column + 8, 15);
      return true;
    case EditAction::LineStart:
      w_.digit = 0;
      w_.column = 0;
      return true;
    case EditAction::LineEnd:
      w_.digit = 0;
      w_.column = 15;
      return true;
    case EditAction::NextDigit:
      if (w_.digit == 0)
        w_.digit = 1;
      else
        byteRight();
      return true;
    case EditAction::PreviousDigit:
      digitLeft();
      return true;
    default:
      return false;
  }
}

void Editor::moveLines(EditAction action) {
  const int top = lines_.top();
  switch (action) {
    case EditAction::LineUp:
      lines_.lineUp();
      break;
    case EditAction::LineDown:
      lines_.lineDown();
      break;
    case EditAction::WindowTop:
      w_.digit = 0;
      w_.column = 0;
      lines_.toTop();
      break;
    case EditAction::WindowBottom:
      w_.digit = 0;
      w_.column = 0;
      lines_.toBottom();
      break;
    case EditAction::PageUp:
      lines_.page(std::max(top - 16, 0));
      break;
    case EditAction::PageDown:
      lines_.page(std::min(top + 16, kLastTopLine));
      break;
    case EditAction::BlockUp:
      lines_.page(std::max(top - 256, 0) & ~0xFF);
      break;
    case EditAction::BlockDown:
      lines_.page(top + 256 >= kLastTopLine ? kLastTopLine : (top + 256) & ~0xFF);
      break;
    case EditAction::NextLine:
      w_.digit = 0;
      w_.column = 0;
      lines_.lineDown();
      break;
    default:
      break;
  }
}

// A digit replaces the half of the byte under the cursor that the digit position names.
void Editor::storeDigit(char digit) {
  const auto d = static_cast<std::uint8_t>(HexToByte('0', digit));
  std::uint8_t& byte = cursorByte();
  byte = w_.digit == 0 ? static_cast<std::uint8_t>(d * 16 + byte % 16)
                       : static_cast<std::uint8_t>(byte - byte % 16 + d);
}

void Editor::run() {
  start();
  for (;;) {
    const std::uint8_t k = ReadKey(m_);
    // The mark comes off the byte under the cursor before the key changes anything.
    drawByte(kAttrNormal, kAttrNormal);
    if (k == key::Extended) {
      act(ReadKey(m_));
    } else if (k == key::Esc) {
      ClearScreen(m_);
      return;
    } else if (k == kCtrlA) {
      w_.InputMode = w_.InputMode == Entry::Hex ? Entry::Ascii : Entry::Hex;
      w_.digit = 0;
      showMode();
    } else if (k == key::Enter) {
      act(0x0D);
    } else if (w_.InputMode == Entry::Hex) {
      if (k == ' ' || k == key::Backspace) {
        act(k);
      } else if (const auto digit = HexDigitUpper(k)) {
        storeDigit(*digit);
        drawByte(kAttrNormal, kAttrNormal);
        act(0x20);
      }
    } else if (k == key::Backspace) {
      act(scan::Left);
    } else {
      // Space and every character from 20h to 7Eh are stored; any other key only moves on.
      if (InRange(k, 0x20, 0x7E)) {
        cursorByte() = k;
        drawByte(kAttrNormal, kAttrNormal);
      }
      byteRight();
    }
    showCursor();
  }
}

}  // namespace

void BufferEditor(Machine& m) {
  Editor(m).run();
}

}  // namespace kv
