// A batch run as a process: each step's line on standard output as soon as the step is over,
// why the run stopped on standard error, and, only when standard error is a terminal, the
// progress line of each transfer, rewritten in place.
#pragma once

#include <string>
#include <vector>

namespace kv {

class BatchTerminal;
class Machine;

// Runs the steps on `m` (whose terminal is `terminal`) and returns the exit status.
int RunBatchMode(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps);

}  // namespace kv
