// The batch run's outputs.
#include "app/batch_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace kv {

namespace {

// Writes `text` to `stream` and flushes it; false when any of it failed.
bool Put(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written && std::ferror(stream) == 0;
}

// A text on standard error, after the program's name.
bool Tell(const std::string& text) {
  return Put(stderr, "kv5136: " + text + "\n");
}

// The progress line on a terminal: rewritten from its start, the rest of a longer old text
// blanked.
class ProgressLine {
 public:
  bool show(const std::string& text) {
    std::string out = "\r" + text;
    if (text.size() < shown_) out.append(shown_ - text.size(), ' ');
    if (text.empty() || text.size() < shown_) out += "\r" + text;
    shown_ = text.size();
    return Put(stderr, out);
  }

 private:
  std::size_t shown_ = 0;
};

}  // namespace

int RunBatchMode(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
                 const BatchModeOptions& options) {
  ProgressLine progress;
  BatchOutput out;
  out.stepLine = [](const std::string& line) {
    if (Put(stdout, line + "\n")) return true;
    Tell(std::string("cannot write the step's line to standard output: ") +
         std::generic_category().message(errno));
    return false;
  };
  out.error = Tell;
  if (!options.quiet) {
    out.note = Tell;
    out.progressLines = !::isatty(STDERR_FILENO);
    if (out.progressLines)
      out.progress = Tell;
    else
      out.progress = [&progress](const std::string& text) { return progress.show(text); };
  }
  if (BatchLog* log = options.log)
    out.log = [log](const std::string& entry) {
      if (log->write(entry)) return true;
      Tell("cannot write to the batch log " + log->path() + ": " +
           std::generic_category().message(errno));
      return false;
    };
  return RunBatch(m, terminal, steps, out, options.run);
}

std::unique_ptr<BatchLog> BatchLog::open(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "--batch-log: cannot open '" + path + "': " + std::generic_category().message(errno);
    return nullptr;
  }
  return std::unique_ptr<BatchLog>(new BatchLog(fd, path));
}

BatchLog::~BatchLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool BatchLog::write(const std::string& entry) {
  const std::string line = entry + "\n";
  struct stat before {};
  const bool regular = ::fstat(fd_, &before) == 0 && S_ISREG(before.st_mode);
  ssize_t n = 0;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return true;
  // Part of a line (a full disk): taken back where the file can be cut.
  const int error = n < 0 ? errno : ENOSPC;
  if (regular && n > 0 && ::ftruncate(fd_, before.st_size) != 0) {
    // The part stays; the run ends on this failure anyway.
  }
  errno = error;
  return false;
}

}  // namespace kv
