// Printer output through the machine's printer sink.
#include "console/printer_output.hpp"

#include <string>
#include <utility>

#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {

bool PrinterReady(Machine& m) {
  m.printTrouble.clear();
  if (m.printer.ready()) return true;
  m.printTrouble = m.printer.trouble();
  ShowMessage(m, kPrinterNotReady);
  return false;
}

bool PrinterSendChar(Machine& m, std::uint8_t ch) {
  // The terminal is raw, so Ctrl-C arrives here as the key 03h and never as a signal: it can
  // only stop the print, never end the program. SIGTERM and SIGHUP end it here, as at a wait.
  m.terminal.endIfSignalled();
  const bool sent = m.printer.send(ch);
  // A printer that was waiting for its device gives up at once when such a signal comes.
  m.terminal.endIfSignalled();
  if (!sent) return false;
  if (const auto k = PollKey(m)) return *k != key::Break;
  return true;
}

bool PrinterSendString(Machine& m, std::string_view text, char terminator) {
  for (char c : text) {
    if (c == terminator) break;
    if (!PrinterSendChar(m, static_cast<std::uint8_t>(c))) return false;
  }
  return true;
}

PrintSession::~PrintSession() {
  if (!finished_) m_.printer.dropPrint();
}

void PrintSession::finish(std::string_view title) {
  finished_ = true;
  if (std::string refused = m_.printer.endPrint(title); !refused.empty())
    m_.exitNotes.push_back(std::move(refused));
  m_.printTrouble = m_.printer.trouble();
}

}  // namespace kv
