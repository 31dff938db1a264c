// The programs the program starts (the spooler's lpstat and lp). Each is found on PATH and
// started directly, never through a shell, in a session and process group of its own: without
// the program's terminal or descriptors, with the signals at their defaults. It is waited for
// with a time-out; when that runs out, or an end signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT)
// comes during the wait, it is ended with its whole process group at once. Whatever it leaves
// running when it ends is ended too, in its group or in a session it moved to: the program is
// the subreaper of what it starts (PR_SET_CHILD_SUBREAPER), so that nothing of a child outlives
// the wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// What is kept of each of a child's output streams; the rest is read and thrown away.
inline constexpr std::size_t kChildOutputLimit = 65536;

struct ChildRun {
  enum class End {
    Exited,       // it ended by itself; `status` says how
    NotStarted,   // it could not be started (not on PATH, no resources)
    TimedOut,     // ended by us when the time-out ran out
    Interrupted,  // ended by us when an end signal came; the signal's handler has noted it
  };
  End end = End::NotStarted;
  int status = -1;     // Exited: its exit status, or 128 + the signal that ended it
  std::string output;  // what it wrote on standard output
  std::string errors;  // what it wrote on standard error
};

// Runs `args` (args[0] is looked up on PATH) with `input` on its standard input and waits at
// most `timeout` for it. Its messages are in the C locale, so that they can be read.
ChildRun RunChild(const std::vector<std::string>& args, std::string_view input,
                  std::chrono::milliseconds timeout);

}  // namespace kv
