// Screen output, conversions and key reading of the console kit.
#include "console/console.hpp"

#include "catalogue/hex_digits.hpp"
#include "core/machine.hpp"
#include "platform/end_signals.hpp"
#include "platform/serial/uart.hpp"

namespace kv {

// ---- Fixed-position output -------------------------------------------------------------

void PutText(Machine& m, std::string_view text, int row, int col, std::uint8_t attr) {
  Screen& screen = m.screen;
  for (char c : text) {
    const auto ch = static_cast<std::uint8_t>(c);
    switch (ch) {
      case '\r':
        // Blanking starts at the column reached so far, so "AB\r" written from column 20 clears
        // columns 22 to 79 and leaves what stands before column 20 alone.
        if (row < kScreenRows)
          for (int x = col; x < kScreenColumns; ++x) screen.at(row, x) = Cell{' ', attr};
        col = 0;
        break;
      case '\n':
        ++row;
        break;
      case kBell:
        screen.ringBell();
        break;
      default:
        // A character for a row below the screen is dropped, but the position still advances, so a
        // later CR or LF counts from where the text would have been.
        if (row < kScreenRows) screen.at(row, col) = Cell{ch, attr};
        if (++col == kScreenColumns) {
          col = 0;
          ++row;
        }
        break;
    }
  }
  screen.setCursor({row, col});
}

void ShowMessage(Machine& m, std::string_view text) {
  PutText(m, text, kMessageRow, kMessageColumn, kAttrNormal);
}

void ClearMessageArea(Machine& m) {
  ClearWindow(m, kMessageAreaTop, kLeftColumn, kMessageAreaBottom, kRightColumn);
}

void ClearMenuArea(Machine& m) {
  ClearWindow(m, kMenuAreaTop, kLeftColumn, kMenuAreaBottom, kRightColumn);
}

void ClearScreen(Machine& m) {
  ClearWindow(m, kScreenTop, kLeftColumn, kScreenBottom, kRightColumn);
}

// A run that reaches the end of the last row stops there, whatever is left of the count. From
// column 78, a count of 4 recolours columns 78 and 79, then 0 and 1 of the next row.
void Recolour(Machine& m, int row, int col, std::uint8_t attr, int count) {
  for (int i = 0; i < count && row < kScreenRows; ++i) {
    m.screen.at(row, col).attr = attr;
    if (++col == kScreenColumns) {
      col = 0;
      ++row;
    }
  }
}

// ---- Cursor and window operations ------------------------------------------------------

void SetCursor(Machine& m, int row, int col) {
  m.screen.setCursor({row, col});
}
CursorPos GetCursor(const Machine& m) {
  return m.screen.cursor();
}

void ClearWindow(Machine& m, int top, int left, int bottom, int right) {
  m.screen.clear(top, left, bottom, right);
}
void ScrollWindowUp(Machine& m, int top, int left, int bottom, int right) {
  m.screen.scrollUp(top, left, bottom, right);
}
void ScrollWindowDown(Machine& m, int top, int left, int bottom, int right) {
  m.screen.scrollDown(top, left, bottom, right);
}

void EraseAtCursor(Machine& m) {
  const CursorPos at = m.screen.cursor();
  m.screen.at(at.row, at.col).ch = ' ';
}

// The loop advances a copy of the cursor position and never stores it back, which is why the
// cursor stays. Cells past the end of the last row are left out.
void FillAtCursor(Machine& m, std::uint8_t ch, std::uint8_t attr, int count) {
  CursorPos at = m.screen.cursor();
  for (int i = 0; i < count && at.row < kScreenRows; ++i) {
    m.screen.at(at.row, at.col) = Cell{ch, attr};
    if (++at.col == kScreenColumns) {
      at.col = 0;
      ++at.row;
    }
  }
}

Cell ReadAtCursor(const Machine& m) {
  const CursorPos at = m.screen.cursor();
  return m.screen.at(at.row, at.col);
}

// ---- Output at the cursor --------------------------------------------------------------

namespace {
// Changes only the caller's copy of the position, so the caller must store it with setCursor. On
// the last row the contents move up instead and the row number stays.
void lineFeed(Screen& screen, CursorPos& at) {
  if (at.row == kScreenRows - 1)
    screen.scrollUp(0, 0, kScreenRows - 1, kScreenColumns - 1);
  else
    ++at.row;
}
}  // namespace

void PrintChar(Machine& m, std::uint8_t ch) {
  Screen& screen = m.screen;
  CursorPos at = screen.cursor();
  switch (ch) {
    case kBell:
      screen.ringBell();
      return;
    case '\r':
      at.col = 0;
      break;
    case '\n':
      lineFeed(screen, at);
      break;
    case 0x08:
      // Stops at column 0 without going back to the row above, and erases nothing; a caller that
      // wants the character gone follows up with EraseAtCursor.
      if (at.col > 0) --at.col;
      break;
    default:
      // Only the character is stored, so the colours laid down earlier by PutText or Recolour
      // survive.
      screen.at(at.row, at.col).ch = ch;
      // The wrap comes right after column 79 is filled, not before the next character, so a
      // character in the last cell of the screen scrolls it at once.
      if (++at.col == kScreenColumns) {
        at.col = 0;
        lineFeed(screen, at);
      }
      break;
  }
  screen.setCursor(at);
}

void PrintString(Machine& m, std::string_view text) {
  for (char c : text) PrintChar(m, static_cast<std::uint8_t>(c));
}

void PutListItem(Machine& m, std::span<const std::string_view> list, unsigned n) {
  PrintString(m, n < list.size() ? list[n] : std::string_view("?"));
}

void PrintHexWord(Machine& m, std::uint16_t value) {
  const auto high = ByteToHex(static_cast<std::uint8_t>(value >> 8));
  const auto low = ByteToHex(static_cast<std::uint8_t>(value & 0xFF));
  for (char c : high) PrintChar(m, static_cast<std::uint8_t>(c));
  for (char c : low) PrintChar(m, static_cast<std::uint8_t>(c));
}

void PrintDecimal(Machine& m, std::uint8_t value) {
  const DigitBuffer d = DecimalDigits(value);
  // A byte has at most three digits, so d[0] is '0' and is skipped. 105 gives "0105": the hundreds
  // digit makes the zero tens digit print too. 7 gives "0007" and prints "7", and 0 still prints
  // "0".
  const bool hundreds = d[1] != '0';
  if (hundreds) PrintChar(m, static_cast<std::uint8_t>(d[1]));
  if (hundreds || d[2] != '0') PrintChar(m, static_cast<std::uint8_t>(d[2]));
  PrintChar(m, static_cast<std::uint8_t>(d[3]));
}

// ---- Conversions and tests -------------------------------------------------------------

DigitBuffer DecimalDigits(unsigned value) {
  DigitBuffer digits;
  // Higher digits are dropped without notice: 65535 becomes 5535.
  value %= 10000;
  // Fills from the last digit backwards. The index is unsigned, so it is tested before it is
  // decremented and the loop ends after index 0 instead of wrapping round.
  for (std::size_t i = digits.size(); i-- > 0;) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return digits;
}

std::array<char, 2> ByteToHex(std::uint8_t value) {
  // The second call passes the whole byte, so HexDigit has to go by the low four bits alone.
  return {HexDigit(value >> 4u), HexDigit(value)};
}

std::uint8_t HexToByte(char high, char low) {
  auto nibble = [](char c) {
    int v = static_cast<std::uint8_t>(c) - 0x30;
    // 'A' is 41h: less 30h it is 17, less 7 it is 10. Lower case is not folded ('a' gives 2Ah), so
    // typed digits need HexDigitUpper first.
    if (v > 9) v -= 7;
    return static_cast<std::uint8_t>(v);
  };
  // Unchecked, as the readers rely on: a character outside 0-9 and A-F gives some wrong byte
  // (its value is not masked to four bits), which the record's checksum then catches.
  return static_cast<std::uint8_t>((nibble(high) << 4) | nibble(low));
}

// Bytes from 80h up are negative as signed values, so they fall below any ASCII lower bound and
// fail the test.
bool InRange(std::uint8_t ch, char low, char high) {
  const auto s = static_cast<std::int8_t>(ch);
  return s >= static_cast<std::int8_t>(low) && s <= static_cast<std::int8_t>(high);
}

std::optional<int> RangeIndex(std::uint8_t ch, char low, char high) {
  // An empty result keeps "outside the range" apart from index 0, which is `low` itself; 'C' in
  // 'A' to 'F' gives 2.
  if (!InRange(ch, low, high)) return std::nullopt;
  return static_cast<std::int8_t>(ch) - static_cast<std::int8_t>(low);
}

std::optional<char> HexDigitUpper(std::uint8_t ch) {
  if (InRange(ch, '0', '9') || InRange(ch, 'A', 'F')) return static_cast<char>(ch);
  if (InRange(ch, 'a', 'f')) return static_cast<char>(ch - 0x20);
  return std::nullopt;
}

bool IsAlphanumeric(std::uint8_t ch) {
  return InRange(ch, 'A', 'Z') || InRange(ch, 'a', 'z') || InRange(ch, '0', '9');
}

// ---- Keys ------------------------------------------------------------------------------

std::uint8_t ReadKey(Machine& m) {
  for (;;) {
    // Polls before waiting, so a key already typed is taken without a sleep, and polls again after
    // each wait, because the end of a wait does not itself deliver a key.
    if (auto k = m.terminal.pollKey()) {
      // Ends by exception, so the callers' destructors run on the way out; a PrintSession not yet
      // finished drops its print there.
      if (*k == key::Break) throw ProgramEnd{kBreakStatus};
      return *k;
    }
    m.terminal.waitForKey(m.screen);
  }
}

std::uint8_t FlushAndReadKey(Machine& m) {
  m.terminal.flushKeys();
  return ReadKey(m);
}

void FlushKeys(Machine& m) {
  m.terminal.flushKeys();
}

// Hands the break key back like any other key, unlike ReadKey; PrinterSendChar depends on this to
// stop a print without ending the program.
std::optional<std::uint8_t> PollKey(Machine& m) {
  return m.terminal.pollKey();
}

void IdleFor(Machine& m, std::chrono::microseconds d, std::span<const int> descriptors) {
  m.terminal.waitFor(m.screen, d, descriptors);
}

void IdleOnLine(Machine& m, Uart& uart, std::uint8_t offset, std::chrono::microseconds longest) {
  // The screen has to be shown before the sleep, since the thread then waits in the serial line
  // and not in the terminal.
  m.terminal.present(m.screen);
  if (offset == uart::MSR) {
    // TIOCMIWAIT takes no signal mask: an end signal that comes just before it is seen when the
    // line's guard ends the sleep.
    m.terminal.endIfSignalled();
    uart.sleepOnLine(offset, longest, nullptr);
  } else {
    // A poll can be ended by the end signals without a gap: they are held back from the look
    // at them until the poll lets them through.
    const HeldEndSignals held;
    m.terminal.endIfSignalled();
    uart.sleepOnLine(offset, longest, held.waitMask());
  }
  // Serves both branches: a signal that cut the sleep short ends the program here, before the
  // caller can look at the line and wait again.
  m.terminal.endIfSignalled();
}

bool AskYesNo(Machine& m) {
  CursorPos at = GetCursor(m);
  bool typed = false;
  for (;;) {
    const std::uint8_t k = ReadKey(m);
    if (k == key::Enter) break;
    if (k == key::Backspace) {
      // With nothing typed, Backspace is ignored; it does not count as a no.
      if (typed) {
        --at.col;
        SetCursor(m, at.row, at.col);
        EraseAtCursor(m);
        typed = false;
      }
      continue;
    }
    // Must come before the tests below: once Y is echoed, other keys are ignored and do not turn
    // the answer into a no. Only Enter confirms it and only Backspace takes it back.
    if (typed) continue;
    if (k == 'Y' || k == 'y') {
      PrintChar(m, k);
      at = GetCursor(m);  // Backspace steps back from here onto the echoed answer
      typed = true;
      continue;
    }
    break;  // any other key answers no at once
  }
  // Enter alone, or Y taken back and then Enter, arrives here as a no. After a yes the question
  // stays on the screen for the caller to deal with.
  if (!typed) ClearMessageArea(m);
  return typed;
}

}  // namespace kv
