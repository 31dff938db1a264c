// The trace's output: appended to a file, handed to a FIFO's reader without ever waiting for
// it, dropped (and said so) when the reader falls too far behind, goes away or the device
// fails, and refused when no program reads the FIFO or the name is the screen's terminal.
#include "platform/trace_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/pty_pair.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const ConsoleList kNoConsoles{"/nonexistent-kv5136-dev", std::nullopt};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything the reader end of a FIFO holds now, without waiting.
std::string drain(int fd) {
  std::string got;
  std::array<char, 65536> chunk{};
  for (ssize_t n; (n = ::read(fd, chunk.data(), chunk.size())) > 0;)
    got.append(chunk.data(), static_cast<std::size_t>(n));
  return got;
}

// Lines of trace text, numbered, so that a lost or doubled piece shows.
std::string TraceText(std::size_t bytes) {
  std::string text;
  for (int line = 0; text.size() < bytes; ++line)
    text += "  " + std::to_string(line) + " ms  PC->  request  type 00  address 0000\n";
  return text;
}

// A FIFO with a reader that reads only when the test says so, and the trace written to it.
struct FifoTrace {
  FifoTrace() {
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader >= 0) trace = TraceOutput::open(fifo, kNoConsoles, error);
  }
  ~FifoTrace() { closeReader(); }
  void closeReader() {
    if (reader >= 0) ::close(reader);
    reader = -1;
  }

  TempDir dir;
  fs::path fifo = dir.path() / "line.fifo";
  int reader = -1;
  std::string error;
  std::unique_ptr<TraceOutput> trace;
};

TEST(TraceOutput, AFileIsAppendedTo) {
  TempDir dir;
  const fs::path path = dir.path() / "line.log";
  std::ofstream(path) << "earlier run\n";
  std::string error;
  auto trace = TraceOutput::open(path, kNoConsoles, error);
  ASSERT_NE(trace, nullptr) << error;
  trace->write("== READ\n");
  trace->write("result: link ok\n");
  EXPECT_EQ(trace->finish(), std::nullopt);
  trace->write("after the end\n");
  EXPECT_EQ(readAll(path), "earlier run\n== READ\nresult: link ok\n");
}

TEST(TraceOutput, WhatCannotBeTheTraceIsRefusedWithoutWaiting) {
  test::PtyPair screen;
  if (!screen.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  TempDir dir;
  const fs::path fifo = dir.path() / "line.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(dir.path() / "console") << "";
  const int screenFd = ::open(screen.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(screenFd, 0);
  const std::array<int, 1> descriptors{screenFd};
  const std::string screenName = "/proc/self/fd/" + std::to_string(screenFd);  // /dev/stdout
  const ConsoleList consoles{dir.path(), std::nullopt};

  struct Case {
    fs::path path;
    std::string error;
  };
  const Case kCases[] = {
      {fifo, "cannot open the trace file '" + fifo.string() +
                 "': no program reads from it (start the reader first)"},
      {dir.path() / "no" / "such", "cannot open the trace file '" +
                                       (dir.path() / "no" / "such").string() +
                                       "': No such file or directory"},
      {screenName, "--trace: " + screenName + " is the terminal the program runs on"},
      {"/dev/tty", "--trace: /dev/tty is the terminal the program runs on"},
      {dir.path() / "console",
       "--trace: " + (dir.path() / "console").string() + " is the system console"},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_EQ(TraceOutput::open(c.path, consoles, error, descriptors), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
  }
  ::close(screenFd);
}

// A reader that stops reading costs the link nothing: every write comes back at once, and the
// trace is dropped once the reader is too far behind. The reader has what came before, in one
// piece, and the end of the run says what happened.
TEST(TraceOutput, AReaderThatStopsReadingNeverHoldsTheWriterUp) {
  FifoTrace f;
  ASSERT_NE(f.trace, nullptr) << f.error;

  const std::string text = TraceText(2 * kTraceBacklogLimit);
  for (std::size_t at = 0; at < text.size(); at += 1000) f.trace->write(text.substr(at, 1000));
  EXPECT_EQ(f.trace->backlog(), 0u);
  const auto lost = f.trace->finish();
  EXPECT_EQ(lost, "the line trace '" + f.fifo.string() +
                      "' was dropped: its reader fell more than 1 MiB behind");
  const std::string got = drain(f.reader);
  EXPECT_GT(got.size(), 0u);
  EXPECT_EQ(text.substr(0, got.size()), got);
}

// A reader that is only slow gets all of it: what waits is handed over with the next text and
// at the end.
TEST(TraceOutput, ASlowReaderGetsTheWholeTrace) {
  FifoTrace f;
  ASSERT_NE(f.trace, nullptr) << f.error;

  const std::string text = TraceText(300000);
  f.trace->write(text.substr(0, 200000));
  EXPECT_GT(f.trace->backlog(), 0u) << "the pipe took it all; the test needs a fuller one";
  std::string got = drain(f.reader);
  f.trace->write(text.substr(200000));
  std::string rest;
  std::thread slowReader([&] {
    for (;;) {
      pollfd p{f.reader, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const std::string part = drain(f.reader);
      if (part.empty()) return;  // the end of the trace
      rest += part;
    }
  });
  EXPECT_EQ(f.trace->finish(std::chrono::seconds(5)), std::nullopt);
  slowReader.join();
  EXPECT_EQ(got + rest, text);
}

TEST(TraceOutput, AReaderThatGoesAwayOrAFailingDeviceDropsTheTrace) {
  FifoTrace f;
  ASSERT_NE(f.trace, nullptr) << f.error;
  f.trace->write("== READ\n");
  f.closeReader();
  f.trace->write("result: link ok\n");  // no SIGPIPE ends the test
  EXPECT_EQ(f.trace->finish(),
            "the line trace '" + f.fifo.string() + "' was dropped: its reader went away");

  std::string error;
  auto full = TraceOutput::open("/dev/full", kNoConsoles, error);
  ASSERT_NE(full, nullptr) << error;
  full->write("== READ\n");
  EXPECT_EQ(full->finish(), "the line trace '/dev/full' was dropped: No space left on device");
}

}  // namespace
}  // namespace kv
