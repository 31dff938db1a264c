// The modem-line watcher's thread beside the program's own.
#include "platform/serial/modem_watcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/pty_pair.hpp"

namespace kv {
namespace {

// The signals a thread of this process blocks, from its SigBlk line in /proc.
unsigned long long BlockedSignals(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

// A signal that ends the program is for the main thread, whose own waits end on it: the
// watcher's thread never takes one, whatever the main thread blocks when it starts.
TEST(ModemLineWatcher, ItsThreadTakesNoSignalThatEndsTheProgram) {
  test::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int device = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  const auto watcher = ModemLineWatcher::start(device);
  ASSERT_NE(watcher, nullptr);
  const std::string self = std::to_string(syscall(SYS_gettid));
  int others = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    const unsigned long long blocked = BlockedSignals(task.path());
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH})
      EXPECT_NE(blocked & (1ull << (signo - 1)), 0u) << "signal " << signo << " in " << task.path();
    ++others;
  }
  EXPECT_GE(others, 1);
  ::close(device);
}

}  // namespace
}  // namespace kv
