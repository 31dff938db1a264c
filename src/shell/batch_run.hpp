// A batch run (--batch STEP...): the whole program, from its start-up, on a screen that nobody
// sees, with each step typed into the real menu and command handlers as a user types it: the
// command letter and Enter, then each answer and Enter. Every step is checked before anything
// is sent to the programmer (batch_steps.hpp). After each step its line is given: the step,
// then the text of rows 23-24, and after " -- " why it failed. A step fails when an error
// message stands there, when a field does not take an answer as typed, when a prompt asks
// again or asks for more than the step gives, when the command asks for fewer answers than
// the step gives, when a print did not reach the printer, and when a JEDEC file names a type
// the program does not know (unless that is allowed); the run then stops. A line or a log
// entry that cannot be written ends the run too. Nothing is saved unless a step says I.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/serial/serial_ports.hpp"

namespace kv {

class BatchTerminal;
class Machine;
class Screen;

// Exit statuses of a batch run, besides 0 (every step ended without an error message) and
// those of whatever ends the program (a signal: 128 + its number).
inline constexpr int kBatchStepFailed = 1;     // a step failed, or its line could not be told
inline constexpr int kBatchNotUnderstood = 2;  // a step or an answer is refused before the run

// Where the run's texts go. Each gives false when its text could not be written; the run then
// ends with status 1.
struct BatchOutput {
  // A step's line, without a line end.
  std::function<bool(const std::string&)> stepLine;
  // Why the run cannot start or go on, when no step's line says it.
  std::function<bool(const std::string&)> error;
  // What a reader of the run's log wants to know meanwhile (a wait that goes on); empty:
  // nothing is told.
  std::function<bool(const std::string&)> note;
  // The progress of a transfer; empty: none is shown. Rewritten as it goes, "" taking it away,
  // or, with progressLines, one line at every tenth of the transfer.
  std::function<bool(const std::string&)> progress;
  bool progressLines = false;
  // One JSON object per step, without a line end; empty: no log.
  std::function<bool(const std::string&)> log;
};

struct BatchOptions {
  // The longest wait for the programmer (--timeout); none: as long as it takes.
  std::optional<Duration> timeout;
  // A JEDEC file whose type the program does not know is read into the current type without
  // failing its step (--keep-pal-type).
  bool keepPalType = false;
  // What each port is bound to, for the texts that name a port ("/dev/ttyUSB0").
  std::array<std::string, kPortCount> portNames;
};

// Runs the steps on `m`, whose terminal is `terminal`, and returns the exit status. The steps
// are checked first, against the settings that DEFAULT.SYS gives and the files there are,
// before anything is sent to the programmer.
int RunBatch(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
             const BatchOutput& out, const BatchOptions& options = {});

// A step's line: its text, a colon, and the trimmed rows 23 and 24, joined by two blanks.
std::string StepLine(const std::string& step, const Screen& screen);

}  // namespace kv
