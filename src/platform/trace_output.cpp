// The trace's file, FIFO or device, written without blocking.
#include "platform/trace_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/pipe_write.hpp"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// open() also reports ENXIO for a device file with no device behind it, so the advice to start a
// reader is given only when the path really is a FIFO.
bool isFifo(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

std::unique_ptr<TraceOutput> TraceOutput::open(const std::filesystem::path& path,
                                               const ConsoleList& consoles, std::string& error,
                                               std::span<const int> screen) {
  // Comes before the open, which could otherwise create the file or act on a device that is then
  // refused.
  if (const auto reason = reservedDeviceReason(path, consoles, screen)) {
    error = "--trace: " + *reason;
    return nullptr;
  }
  // Without O_NONBLOCK the open of a FIFO would wait for a reader, and a write to a reader
  // that has stopped reading would wait for it.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Copied at once, because building the message and the stat in isFifo() can change errno.
    const int e = errno;
    error = "cannot open the trace file '" + path.string() + "': " +
            (e == ENXIO && isFifo(path) ? "no program reads from it (start the reader first)"
                                        : std::generic_category().message(e));
    return nullptr;
  }
  return std::unique_ptr<TraceOutput>(new TraceOutput(fd, path));
}

TraceOutput::~TraceOutput() {
  if (fd_ >= 0) ::close(fd_);
}

// New text goes behind what is still unsent, which keeps the trace in order. The limit is checked
// after the attempt to write, so only what the reader has not taken counts. Once the trace is
// dropped, calls do nothing.
void TraceOutput::write(std::string_view text) {
  if (fd_ < 0) return;
  kept_.append(text);
  handOver();
  if (fd_ >= 0 && backlog() > kTraceBacklogLimit)
    drop("its reader fell more than " + std::to_string(kTraceBacklogLimit >> 20) + " MiB behind");
}

// The first sent_ bytes of kept_ have been written and the rest are still to go. A full pipe ends
// the loop and leaves the rest for the next call; any other failure except EINTR drops the trace,
// so callers must look at fd_ again afterwards.
void TraceOutput::handOver() {
  while (sent_ < kept_.size()) {
    const ssize_t n = writeWithoutSigpipe(fd_, kept_.data() + sent_, kept_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    const int e = errno;
    drop(n < 0 && e == EPIPE ? "its reader went away"
         : n < 0             ? std::generic_category().message(e)
                             : "nothing more could be written");
    return;
  }
  // What was written is let go of once it makes up half of what is kept.
  if (sent_ == kept_.size()) {
    kept_.clear();
    sent_ = 0;
  } else if (sent_ > kept_.size() / 2) {
    // With 100 bytes kept, 60 sent moves the last 40 to the front, while 50 sent moves nothing.
    // Each erase thus moves fewer bytes than were written since the last one.
    kept_.erase(0, sent_);
    sent_ = 0;
  }
}

void TraceOutput::drop(const std::string& reason) {
  lost_ = "the line trace '" + path_.string() + "' was dropped: " + reason;
  kept_.clear();
  kept_.shrink_to_fit();
  sent_ = 0;
  ::close(fd_);  // the reader sees the end of the trace
  // Marks the trace as closed, so that neither the destructor nor finish() closes the descriptor
  // again.
  fd_ = -1;
}

std::optional<std::string> TraceOutput::finish(std::chrono::milliseconds wait) {
  if (fd_ < 0) return lost_;
  // Fixed once, so that a reader that takes a little at a time cannot stretch the wait.
  const auto deadline = Clock::now() + wait;
  handOver();
  while (fd_ >= 0 && backlog() > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This also keeps a negative time from poll(), which would wait without limit. Less than a
    // whole millisecond left counts as 0.
    if (left.count() <= 0) {
      drop("its reader did not take the end of it");
      return lost_;
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      drop(std::generic_category().message(errno));
      return lost_;
    }
    // Called whatever poll() reported: after a timeout or EINTR it does no harm, and if the reader
    // has gone the write fails and drops the trace.
    handOver();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return lost_;
}

}  // namespace kv
