// The batch run's three outputs.
#include "app/batch_mode.hpp"

#include <unistd.h>

#include <cstdio>

#include "shell/batch_run.hpp"

namespace kv {

namespace {

// The progress line: rewritten from its start, the rest of a longer old text blanked.
class ProgressLine {
 public:
  void show(const std::string& text) {
    std::string out = "\r" + text;
    if (text.size() < shown_) out.append(shown_ - text.size(), ' ');
    if (text.empty() || text.size() < shown_) out += "\r" + text;
    shown_ = text.size();
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::size_t shown_ = 0;
};

}  // namespace

int RunBatchMode(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps) {
  ProgressLine progress;
  BatchOutput out;
  out.stepLine = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  out.note = [](const std::string& note) { std::fprintf(stderr, "kv5136: %s\n", note.c_str()); };
  if (::isatty(STDERR_FILENO))
    out.progress = [&progress](const std::string& text) { progress.show(text); };
  return RunBatch(m, terminal, steps, out);
}

}  // namespace kv
