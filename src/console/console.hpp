// The console kit: everything that draws on the screen or reads the keyboard. Fixed texts go
// straight into screen memory with PutText; values follow at the cursor, teletype fashion,
// with PrintChar and friends. No other code touches the screen or the keyboard.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/screen_areas.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/screen.hpp"

namespace kv {

class Machine;
class Uart;

// The exit status of a program ended by the break key.
inline constexpr int kBreakStatus = 130;

// ---- Fixed-position output -------------------------------------------------------------

// Writes `text` from (row, col) with `attr`: CR blanks the rest of the row and returns to
// column 0, LF moves down a row, BEL rings the bell, anything else is stored and advances
// (after column 79 to column 0 of the next row). Never scrolls. Leaves the cursor after the
// text.
void PutText(Machine& m, std::string_view text, int row, int col, std::uint8_t attr);
// PutText at row 23, column 20, attribute 07h.
void ShowMessage(Machine& m, std::string_view text);
// Blanks rows 23 and 24.
void ClearMessageArea(Machine& m);
// Blanks the menu area, rows 4 to 22.
void ClearMenuArea(Machine& m);
// Blanks the whole screen, rows 0 to 24.
void ClearScreen(Machine& m);
// Gives `count` cells from (row, col) the attribute, keeping their characters; the run goes on
// across row ends.
void Recolour(Machine& m, int row, int col, std::uint8_t attr, int count);

// ---- Cursor and window operations ------------------------------------------------------

void SetCursor(Machine& m, int row, int col);
CursorPos GetCursor(const Machine& m);
void ClearWindow(Machine& m, int top, int left, int bottom, int right);
void ScrollWindowUp(Machine& m, int top, int left, int bottom, int right);
void ScrollWindowDown(Machine& m, int top, int left, int bottom, int right);
// One blank at the cursor, keeping the cell's attribute; the cursor stays.
void EraseAtCursor(Machine& m);
// `count` copies of the character from the cursor on; the cursor stays.
void FillAtCursor(Machine& m, std::uint8_t ch, std::uint8_t attr, int count);
Cell ReadAtCursor(const Machine& m);

// ---- Output at the cursor --------------------------------------------------------------

// Teletype output with the cell's present attribute: BEL rings, CR goes to column 0, LF moves
// down (scrolling the whole screen on row 24), BS moves back one column.
void PrintChar(Machine& m, std::uint8_t ch);
void PrintString(Machine& m, std::string_view text);
// Prints the n-th string of a list; an index past the list's end prints "?".
void PutListItem(Machine& m, std::span<const std::string_view> list, unsigned n);
// Four upper-case hexadecimal digits.
void PrintHexWord(Machine& m, std::uint16_t value);
// 0-255 in decimal without leading zeros.
void PrintDecimal(Machine& m, std::uint8_t value);

// ---- Conversions and tests -------------------------------------------------------------

// Four decimal digits, as conversions and fields hold them.
using DigitBuffer = std::array<char, 4>;
// The value's last four decimal digits with leading zeros.
DigitBuffer DecimalDigits(unsigned value);
std::array<char, 2> ByteToHex(std::uint8_t value);
// Each character counts as its code minus 30h, less 7 more when that exceeds 9; unchecked.
std::uint8_t HexToByte(char high, char low);
// low <= ch <= high, the character compared as a signed byte.
bool InRange(std::uint8_t ch, char low, char high);
// As InRange, giving the distance from `low`.
std::optional<int> RangeIndex(std::uint8_t ch, char low, char high);
// "0"-"9" and "A"-"F" unchanged, "a"-"f" in upper case; nothing for anything else.
std::optional<char> HexDigitUpper(std::uint8_t ch);
bool IsAlphanumeric(std::uint8_t ch);

// ---- Keys ------------------------------------------------------------------------------

// Waits for a key and returns its byte (an extended key gives 00h, then its scan code). The
// break key ends the program at once.
std::uint8_t ReadKey(Machine& m);
// Discards the type-ahead, then waits for a key.
std::uint8_t FlushAndReadKey(Machine& m);
void FlushKeys(Machine& m);
// A waiting key, without waiting.
std::optional<std::uint8_t> PollKey(Machine& m);
// Lets `d` pass at the program's one idle point: the screen is shown, and the wait ends early
// when a key arrives or one of `descriptors` (the serial device, its modem-line watcher)
// becomes readable.
void IdleFor(Machine& m, std::chrono::microseconds d, std::span<const int> descriptors = {});
// The idle point of a wait in which no key can matter (a bounded wait for the programmer): the
// screen is shown, and the calling thread then sleeps in the line itself until the status
// register at `offset` may have changed (Uart::sleepOnLine), for `longest` at most; an end
// signal ends the program, before the sleep or by ending it.
void IdleOnLine(Machine& m, Uart& uart, std::uint8_t offset, std::chrono::microseconds longest);

// The answer to a "(Y/N) ?" question typed at the cursor: yes only for Y (or y) and Enter.
// A no clears rows 23-24.
bool AskYesNo(Machine& m);

}  // namespace kv
