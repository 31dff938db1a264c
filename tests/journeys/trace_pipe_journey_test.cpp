// A line trace written to a FIFO whose reader goes away (a `tail -f` that was ended, a viewer
// that crashed) or stops reading (a pager held at its prompt) loses the trace from then on, and
// nothing else: the device operations after it work, and the program ends as the user ends it,
// the terminal as it was, saying on standard error that the trace was dropped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

// Reads from `fd` until what was read holds `text` or `wait` has passed.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string read;
  while (read.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) read.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return read;
}

TEST(TracePipeJourney, AReaderThatGoesAwayDoesNotEndTheProgram) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteBytes(dir.path() / "DEFAULT.SYS", DefaultSysBytes(8, 0x0000, 0x0100, 0x0000));
  const auto fifo = dir.path() / "line.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open before the program, so that its open of the trace finds a reader and does not wait;
  // closed on exec, so that the tmux server started from here does not keep a reader too.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  TmuxSession s(dir.path(), {"--com1", "sim", "--trace", "line.fifo"});
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('R'));
  ASSERT_TRUE(s.waitFor("...  READ OK  ..."));
  const std::string trace = ReadUntil(reader, "result: link ok", TmuxSession::kWait);
  EXPECT_NE(trace.find("== READ (operation 01)"), std::string::npos) << trace;

  // The reader goes; the next operation's trace has nowhere to go.
  ::close(reader);
  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitFor("...  BLANK OK  ..."));
  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
}

// A reader that holds the FIFO open and reads nothing: the pipe fills during the first READ
// (some 70 KB of trace), and no write of the trace may wait for it.
TEST(TracePipeJourney, AReaderThatStopsReadingDoesNotStopTheLink) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const auto fifo = dir.path() / "line.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  TmuxSession s(dir.path(), {"--com1", "sim", "--trace", "line.fifo"}, "\"$@\" 2> errors.txt");
  ASSERT_TRUE(PastBanner(s));
  for (int read = 0; read < 2; ++read) {
    ASSERT_TRUE(s.command('R'));
    ASSERT_TRUE(s.waitFor("...  READ OK  ...")) << "read " << read + 1;
  }
  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(s.sttyAfter(), s.sttyBefore());
  const std::vector<std::uint8_t> said = ReadBytes(dir.path() / "errors.txt");
  const std::string errors(said.begin(), said.end());
  EXPECT_NE(errors.find("kv5136: the line trace 'line.fifo' was dropped: "), std::string::npos)
      << errors;
  // What the reader finally takes is where the trace begins.
  const std::string trace = ReadUntil(reader, "== READ", TmuxSession::kWait);
  EXPECT_LT(trace.find("== READ (operation 01)"), 10u) << trace.substr(0, 200);
  ::close(reader);
}

}  // namespace
}  // namespace kv::test
