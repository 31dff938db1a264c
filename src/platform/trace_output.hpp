// Where the line trace's text goes (--trace FILE): a file appended to, or a FIFO, pipe or
// device that another program reads. It is opened without waiting for a reader and written
// without ever making the link wait: what the reader has not taken yet is kept and handed over
// with the next text, and a reader that falls too far behind loses the trace from there on.
// What was lost is told when the run is over.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/reserved_devices.hpp"

namespace kv {

// How much text may wait for a reader that does not keep up before the trace is dropped: some
// four traces of a 64 KiB READ.
inline constexpr std::size_t kTraceBacklogLimit = std::size_t{1} << 20;
// How long the end of the run waits for a reader to take what is still kept.
inline constexpr std::chrono::milliseconds kTraceEndWait{500};

class TraceOutput {
 public:
  // Opens `path` for appending; a file is created. Gives nothing, with the message in `error`,
  // when it cannot be opened, is a FIFO that no program reads, or is the terminal the screen is
  // drawn on or a console (see reserved_devices.hpp).
  static std::unique_ptr<TraceOutput> open(const std::filesystem::path& path,
                                           const ConsoleList& consoles, std::string& error,
                                           std::span<const int> screen = kScreenDescriptors);
  // Closes the trace without waiting; finish() is what hands over the rest.
  ~TraceOutput();
  TraceOutput(const TraceOutput&) = delete;
  TraceOutput& operator=(const TraceOutput&) = delete;

  // Appends `text`: written at once as far as the reader takes it, the rest kept. Nothing once
  // the trace has been dropped or finished.
  void write(std::string_view text);
  // The end of the run: what is still kept is handed over, waiting at most `wait` for the
  // reader, and the trace is closed. Gives what was lost and why, for standard error, or
  // nothing when the whole trace was written.
  std::optional<std::string> finish(std::chrono::milliseconds wait = kTraceEndWait);

  // The text kept for a reader that has not taken it yet.
  std::size_t backlog() const { return kept_.size() - sent_; }

 private:
  TraceOutput(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  // Writes what is kept until it is all written or the reader takes no more now.
  void handOver();
  // Drops the trace for good, for the reason given.
  void drop(const std::string& reason);

  int fd_ = -1;
  std::filesystem::path path_;
  std::string kept_;
  std::size_t sent_ = 0;  // the part of kept_ already written
  std::optional<std::string> lost_;
};

}  // namespace kv
