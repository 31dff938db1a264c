// The printer output that both modes print through: the ready test before a print, one
// character at a time (Ctrl-C typed meanwhile stops the print, other keys are swallowed, a
// printer failure or time-out stops it too), and strings through the same character send.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

class Machine;

inline constexpr std::string_view kPrinterNotReady = "\aPrinter not ready !!";

// Asks the printer once whether a print can start. When it cannot, shows "Printer not
// ready !!" with a beep in the message area and gives false.
bool PrinterReady(Machine& m);

// Sends one character. False when the print must stop: the printer failed or timed out, or
// Ctrl-C (03h) was waiting on the keyboard. Any other waiting key is taken and thrown away.
// Shows nothing either way. A termination signal that has come ends the program first.
[[nodiscard]] bool PrinterSendChar(Machine& m, std::uint8_t ch);

// Sends the characters of `text` before the first `terminator` (or all of them) through
// PrinterSendChar, stopping at the first failure. "$" ends the fixed texts, the 0 byte a
// built line.
[[nodiscard]] bool PrinterSendString(Machine& m, std::string_view text, char terminator);

// One print, from the ready test to its end. The print ends with finish(), complete or
// stopped; a session left without it (the program ends in the middle of the print) drops the
// print: nothing is handed on and nothing is waited for.
class PrintSession {
 public:
  explicit PrintSession(Machine& m) : m_(m) {}
  ~PrintSession();
  PrintSession(const PrintSession&) = delete;
  PrintSession& operator=(const PrintSession&) = delete;

  // The printer prints what was sent, as a job named `title` (a spooler submits it now). A
  // print that the printer refuses is kept in the machine's exit notes, to be told on standard
  // error once the terminal is given back; the screen shows nothing either way.
  void finish(std::string_view title);

 private:
  Machine& m_;
  bool finished_ = false;
};

}  // namespace kv
