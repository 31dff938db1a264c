// The buffer print: the address prompts, the pages and the dump lines.
#include "buffer/buffer_print.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/fields.hpp"
#include "console/printer_output.hpp"

namespace kv {

namespace {

constexpr std::string_view kStartPrompt = "START ADDRESS OF PRINT :";
constexpr std::string_view kEndPrompt = "END   ADDRESS OF PRINT :";
constexpr int kPromptColumn = 15;

// Two empty lines, the column header and one empty line.
constexpr std::string_view kPageHeader =
    "\r\n\r\n"
    "  Addr   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F      0123456789ABCDEF"
    "\r\n\r\n$";
constexpr std::string_view kBlockGap = "\r\n$";
constexpr std::uint8_t kFormFeed = 0x0C;
// Gap lines are not counted. 48 rows in a row hold three block ends wherever the page starts, so
// the pages keep an even length.
constexpr int kLinesPerPage = 48;

constexpr int kAddressColumn = 2;
constexpr int kFirstDigitColumn = 9;
constexpr int kDashColumn = 32;
constexpr int kFirstCharColumn = 61;

std::string WordText(std::uint16_t word) {
  const auto high = ByteToHex(static_cast<std::uint8_t>(word >> 8));
  const auto low = ByteToHex(static_cast<std::uint8_t>(word & 0xFF));
  return {high[0], high[1], low[0], low[1]};
}

// The pages of the dump from m.transfer.TargetAddress to `printEnd`. Any failure of a character
// (Ctrl-C, a printer time-out) ends the print where it is.
void SendDump(Machine& m, std::uint16_t printEnd) {
  for (;;) {
    FlushKeys(m);
    if (!PrinterSendString(m, kPageHeader, '$')) return;
    for (int lines = 0; lines < kLinesPerPage; ++lines) {
      const std::uint16_t address = m.transfer.TargetAddress;
      // A first row may begin late and a last one stop early: 0013-0025 gives min(13, 19) = 13
      // bytes, then from 0020 min(16, 6) = 6.
      const int count = std::min(16 - address % 16, printEnd - address + 1);
      // Ends at NUL rather than "$", since a data byte 24h appears as "$" in the character column;
      // a 00h byte is shown as ".", so no NUL can come from the data.
      if (!PrinterSendString(m, FormatDumpLine(m.deviceBuffer, address, count), '\0')) return;
      // Kept wider than 16 bits: after row FFF0 this is 10000h, which ends the print, where a
      // wrapped 0000 would start the dump over.
      const unsigned next = (address & 0xFFF0u) + 16;
      m.transfer.TargetAddress = static_cast<std::uint16_t>(next);
      // Tested before the gap and the form feed, so a dump that ends on a block or page boundary
      // sends neither.
      if (next > 0xFFFF || next > printEnd) return;  // complete, without a form feed
      if (next % 256 == 0 && !PrinterSendString(m, kBlockGap, '$')) return;
    }
    if (!PrinterSendChar(m, kFormFeed)) return;
  }
}

std::optional<std::uint16_t> askAddress(Machine& m, int row, std::string_view prompt) {
  SetCursor(m, row, kPromptColumn);
  PrintString(m, prompt);
  return HexWordField(m);
}

}  // namespace

std::string FormatDumpLine(const DeviceBuffer& buffer, std::uint16_t address, int count) {
  const int first = address % 16;
  // Keeps the line within its row, and with it the buffer index and the columns written below; a
  // count of 0 prints one byte.
  count = std::clamp(count, 1, 16 - first);
  std::string line(static_cast<std::size_t>(kFirstCharColumn + first + count), ' ');
  auto put = [&line](int column, char c) { line[static_cast<std::size_t>(column)] = c; };
  const auto high = ByteToHex(static_cast<std::uint8_t>(address >> 8));
  const auto low = ByteToHex(static_cast<std::uint8_t>(address & 0xFF));
  put(kAddressColumn, high[0]);
  put(kAddressColumn + 1, high[1]);
  put(kAddressColumn + 2, low[0]);
  put(kAddressColumn + 3, low[1]);
  for (int position = first; position < first + count; ++position) {
    const std::uint8_t byte = buffer[static_cast<std::size_t>(address - first + position)];
    const auto digits = ByteToHex(byte);
    put(kFirstDigitColumn + 3 * position, digits[0]);
    put(kFirstDigitColumn + 3 * position + 1, digits[1]);
    // Column 32 is the blank right behind the digits of position 7, which stand at 30 and 31.
    if (position == 7) put(kDashColumn, '-');
    put(kFirstCharColumn + position, InRange(byte, 0x20, 0x7E) ? static_cast<char>(byte) : '.');
  }
  line += "\r\n";
  return line;
}

void PrintBufferCommand(Machine& m) {
  if (!PrinterReady(m)) return;
  PrintSession session(m);
  ClearWindow(m, kPromptAreaTop, kLeftColumn, kPromptAreaBottom, kRightColumn);
  std::uint16_t printStart = 0;
  std::uint16_t printEnd = 0;
  for (;;) {
    const auto start = askAddress(m, 0, kStartPrompt);
    if (!start) return;
    m.transfer.TargetAddress = *start;
    const auto end = askAddress(m, 1, kEndPrompt);
    if (!end) return;
    // Equal addresses print one byte. SendDump relies on this order for a count of at least 1.
    if (*end >= *start) {
      printStart = *start;
      printEnd = *end;
      break;
    }
    ShowMessage(m, kAddressError);
  }
  SendDump(m, printEnd);
  // The title takes the saved start because SendDump has moved TargetAddress on; it names the
  // range asked for, even if the print stopped early.
  session.finish("kv5136 device buffer " + WordText(printStart) + "-" + WordText(printEnd));
}

}  // namespace kv
