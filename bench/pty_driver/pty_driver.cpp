// kv5136_pty_driver: runs a program on a pseudo-terminal of 80 x 25 and plays a script of
// "wait for this output, then type these keys" steps against it, for whole-process timings
// with hyperfine. It ends with the program's exit status, or 124 when a step waits in vain.
//
//   kv5136_pty_driver [--chdir DIR] [--step WAIT KEYS]... [--hangup] -- PROGRAM [ARG]...
//
// WAIT is a text that the program's output must contain (counted from the previous step on),
// or "" for any output at all: the program has handled the keys before and is waiting again.
// KEYS may hold \r (Enter), \e (Esc) and \\. With --hangup the terminal is closed after the
// last step, as when a terminal window is shut; the program is expected to end by itself, and
// the driver then ends with 0 whatever the program's status. --chdir starts the program in DIR.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testkit/key_steps.hpp"

namespace {

constexpr int kTimedOut = 124;
constexpr auto kStepLimit = std::chrono::seconds(20);

using kv::test::Step;
using kv::test::Unescape;

int Usage() {
  std::fputs(
      "usage: kv5136_pty_driver [--chdir DIR] [--step WAIT KEYS]... [--hangup] -- PROGRAM "
      "[ARG]...\n",
      stderr);
  return 2;
}

// Reads what the program writes until `wait` has appeared in it; false on a time-out or when
// the program closed the terminal.
bool AwaitOutput(int master, const std::string& wait) {
  const auto deadline = std::chrono::steady_clock::now() + kStepLimit;
  std::string seen;
  char chunk[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<std::size_t>(n));
    if (wait.empty() || seen.find(wait) != std::string::npos) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Step> steps;
  bool hangup = false;
  const char* directory = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--step" && i + 2 < argc) {
      steps.push_back({Unescape(argv[i + 1]), Unescape(argv[i + 2])});
      i += 2;
    } else if (arg == "--chdir" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg == "--hangup") {
      hangup = true;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();

  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    if (directory != nullptr && ::chdir(directory) != 0) {
      std::perror(directory);
      ::_exit(127);
    }
    ::execvp(argv[i], argv + i);
    std::perror(argv[i]);
    ::_exit(127);
  }

  for (const Step& step : steps) {
    if (!AwaitOutput(master, step.wait)) {
      std::fprintf(stderr, "kv5136_pty_driver: waited in vain for \"%s\"\n", step.wait.c_str());
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return kTimedOut;
    }
    if (!step.keys.empty() && ::write(master, step.keys.data(), step.keys.size()) < 0) break;
  }
  if (hangup) {
    ::close(master);
  } else {
    // Take the rest of the output until the program closes the terminal.
    char chunk[4096];
    while (::read(master, chunk, sizeof chunk) > 0) {
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (hangup) return 0;
  if (!hangup) ::close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
