// Where the printer's characters go on this machine: a file or a printer device node written
// as they come, or the system's print spooler (CUPS `lp`), which gets each print as one raw
// job when it ends. Which one the program uses is chosen on the command line.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer/printer.hpp"

namespace kv {

// How long one character may wait for a printer that does not take it (a device node whose
// printer is off or out of paper) before the print stops as timed out.
inline constexpr std::chrono::milliseconds kPrinterTimeout{5000};

// How many characters a file printer gathers before it writes them out: more than a page of
// the buffer dump, and what a printer device takes in one go.
inline constexpr std::size_t kPrinterBlock = 4096;

// A file or device node, opened for appending when a print starts; the characters go out byte
// for byte as sent, in blocks of kPrinterBlock and the rest when the print ends. Not ready
// when it cannot be opened. A file is created when it does not exist; a path in `devices` (the
// system's /dev) names a device node and is never created, so that a printer that is not there
// is not ready instead of becoming a file. A device that takes nothing of a block for the
// time-out fails the send (or the end of the print) that wrote it.
class FilePrinter final : public Printer {
 public:
  explicit FilePrinter(std::filesystem::path path,
                       std::chrono::milliseconds timeout = kPrinterTimeout,
                       const std::filesystem::path& devices = "/dev");
  // Why `path` can never take a print, to be said at start-up: a file outside `devices` whose
  // directory does not exist, or a directory. Nothing for a device, which may come later.
  static std::optional<std::string> unusable(const std::filesystem::path& path,
                                             const std::filesystem::path& devices = "/dev");
  ~FilePrinter() override;
  FilePrinter(const FilePrinter&) = delete;
  FilePrinter& operator=(const FilePrinter&) = delete;

  bool ready() override;
  bool send(std::uint8_t c) override;
  // Writes what is gathered; says so when the printer did not take it. A FIFO is then waited
  // for until its reader has read the whole print, as long as it reads a character within
  // the time-out each time; what it leaves unread is a trouble().
  std::string endPrint(std::string_view title) override;
  // Hands the device what it takes at once of what is gathered, without waiting.
  void dropPrint() override;
  std::string trouble() const override { return trouble_; }

 private:
  bool open();
  void close();
  void drain();
  // Writes the gathered characters, waiting up to the time-out whenever the device takes none;
  // false when it fails or times out (what it did not take is dropped) or an end signal came.
  bool writeBlock();

  std::filesystem::path path_;
  std::chrono::milliseconds timeout_;
  bool device_;  // the path lies in the device directory
  int fd_ = -1;
  std::string block_;    // sent, not written yet
  bool failed_ = false;  // a write of this print failed: the rest is not waited for
  bool fifo_ = false;
  std::string trouble_;  // why this print or its ready test failed
};

// How long lpstat may take to answer and lp to take a job; a program that takes longer is
// ended, and the printer is not ready or the print is refused.
struct SpoolerTimeouts {
  std::chrono::milliseconds ask{5000};
  std::chrono::milliseconds submit{10000};
};

// The system spooler. A print's characters are collected and handed to
// `lp [-d QUEUE] -o raw -t TITLE` on its standard input when the print ends, complete or
// stopped. The spooler is ready while `lpstat -a` says that the queue exists and accepts jobs;
// without a queue, the default destination that `lpstat -d` names. Both programs run as
// child_process.hpp describes: never through a shell, never outliving their wait.
class SpoolerPrinter final : public Printer {
 public:
  explicit SpoolerPrinter(std::optional<std::string> queue, SpoolerTimeouts timeouts = {});

  bool ready() override;
  bool send(std::uint8_t c) override;
  // Submits the job; what lp said when it refused it, or did not take it in time, comes back
  // (its words made fit for the terminal, see foreign_text.hpp).
  std::string endPrint(std::string_view title) override;
  void dropPrint() override;

  std::string trouble() const override { return trouble_; }

  // The arguments of the lp command a print is submitted with.
  std::vector<std::string> submitArguments(std::string_view title) const;

 private:
  bool findQueue(std::string& queue);
  std::string submit(std::string_view title);

  std::optional<std::string> queue_;
  SpoolerTimeouts timeouts_;
  std::string job_;
  std::string trouble_;
};

// The destination that `lpstat -d` output names ("system default destination: NAME"), or
// nothing when it names none.
std::optional<std::string> DefaultDestinationOf(const std::string& lpstatOutput);

// Whether `lpstat -a` output says that `queue` accepts jobs ("NAME accepting requests since
// ..."); a queue that is "not accepting requests", or not named, does not.
bool AcceptsJobs(const std::string& lpstatOutput, std::string_view queue);

}  // namespace kv
