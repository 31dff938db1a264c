// A batch run as a process: each step's line on standard output as soon as the step is over,
// why the run stopped on standard error, the progress of each transfer there (rewritten in
// place on a terminal, a plain line at every tenth of it otherwise), the notes of a wait that
// goes on, and the log of its steps. A text that cannot be written ends the run with status 1.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/batch_run.hpp"

namespace kv {

class BatchTerminal;
class Machine;
class BatchLog;

struct BatchModeOptions {
  BatchOptions run;
  bool quiet = false;       // no progress and no notes
  BatchLog* log = nullptr;  // the log of the steps, when there is one
};

// Runs the steps on `m` (whose terminal is `terminal`) and returns the exit status.
int RunBatchMode(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
                 const BatchModeOptions& options);

// The log file of a batch run (--batch-log), appended to. Each entry is written whole with
// one call, and one that cannot be written whole is taken back, so that a run that is cut
// off leaves whole lines only.
class BatchLog {
 public:
  // Nothing, with the reason in `error`, when the file cannot be opened.
  static std::unique_ptr<BatchLog> open(const std::string& path, std::string& error);
  BatchLog(const BatchLog&) = delete;
  BatchLog& operator=(const BatchLog&) = delete;
  ~BatchLog();

  // Appends `entry` and a line end; false when it could not be written.
  bool write(const std::string& entry);
  const std::string& path() const { return path_; }

 private:
  BatchLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace kv
