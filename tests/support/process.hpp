// Running other programs from the tests: a shell command with its exit status and what it
// printed, a word quoted for the shell, and whether a program is on PATH. For the tests that
// drive the built program, the package tools, groff and tmux from outside.
#pragma once

#include <string>

namespace kv::test {

struct CommandResult {
  int status = -1;     // the exit status, or 128 + the signal that ended it
  std::string output;  // standard output and standard error together
};

// Runs `command` with /bin/sh; standard input is /dev/null.
CommandResult RunShell(const std::string& command);
// `word` in single quotes, safe as one shell word.
std::string ShellQuote(const std::string& word);
// Whether `program` is found on PATH.
bool HaveProgram(const std::string& program);

}  // namespace kv::test
