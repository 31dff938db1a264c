// The program as a process: what it does at start-up before any screen is drawn.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_machine.hpp"

namespace {

struct Ended {
  int status = -1;
  std::string errors;  // what it wrote on stderr
};

// Runs the program with `--com1 sim` in a current directory that is removed before it starts.
Ended RunInRemovedDirectory() {
  kv::test::TempDir gone;
  int pipe[2];
  if (::pipe(pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    ::dup2(pipe[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (::chdir(gone.path().c_str()) != 0 || ::rmdir(gone.path().c_str()) != 0) ::_exit(97);
    ::execl(KV_BINARY_PATH, KV_BINARY_PATH, "--com1", "sim", static_cast<char*>(nullptr));
    ::_exit(98);
  }
  ::close(pipe[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    ended.errors.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

TEST(StartUp, WithoutACurrentDirectoryTheProgramSaysSoAndEnds) {
  const Ended ended = RunInRemovedDirectory();
  EXPECT_EQ(ended.status, 2) << ended.errors;
  EXPECT_EQ(ended.errors.rfind("kv5136: cannot use the current directory: ", 0), 0u)
      << ended.errors;
}

}  // namespace
