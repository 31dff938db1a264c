// Shell commands for the tests, through popen(3).
#include "support/process.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace kv::test {

// Runs shell command lines to their end and gathers their status and output; the check for a
// program builds on this, quoting the name first.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  // The parentheses put the whole of `command` under both redirections, so that in `a; b` the
  // output of `a` is captured too.
  const std::string full = "( " + command + " ) </dev/null 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk{};
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    result.output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: a'b becomes 'a'\''b'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

bool HaveProgram(const std::string& program) {
  return RunShell("command -v " + ShellQuote(program)).status == 0;
}

}  // namespace kv::test
