// A batch run (--batch STEP...): the whole program, from its start-up, on a screen that nobody
// sees, with each step typed into the real menu and command handlers as a user types it: the
// command letter and Enter, then each answer and Enter. After each step its line is given:
// the step, then the text of rows 23-24. A step fails when an error message stands there, when
// a field does not take an answer as typed, when a prompt asks again or asks for more than the
// step gives, and when the command asks for fewer answers than the step gives; the run then
// stops. Nothing is saved unless a step says I.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kv {

class BatchTerminal;
class Machine;
class Screen;

// Exit statuses of a batch run, besides 0 (every step ended without an error message) and
// those of whatever ends the program (a signal: 128 + its number).
inline constexpr int kBatchStepFailed = 1;     // a step reported an error or refused an answer
inline constexpr int kBatchNotUnderstood = 2;  // a step cannot be understood

struct BatchOutput {
  // A step's line, without a line end.
  std::function<void(const std::string&)> stepLine;
  // Why the run stopped, when the step's line does not say it.
  std::function<void(const std::string&)> note;
  // The progress line of a transfer, rewritten as it goes; "" takes it away. Empty: no
  // progress is shown.
  std::function<void(const std::string&)> progress;
};

// Runs the steps on `m`, whose terminal is `terminal`, and returns the exit status. The steps
// are checked first, against the mode and the EPROM type that DEFAULT.SYS gives, before
// anything is sent to the programmer.
int RunBatch(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
             const BatchOutput& out);

// A step's line: its text, a colon, and the trimmed rows 23 and 24, joined by two blanks.
std::string StepLine(const std::string& step, const Screen& screen);

}  // namespace kv
