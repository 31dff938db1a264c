// Where the printer's characters go on this machine: a file or a printer device node written
// as they come, or the system's print spooler (CUPS `lp`), which gets each print as one raw
// job when it ends. Which one the program uses is chosen on the command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/printer.hpp"

namespace kv {

// How long one character may wait for a printer that does not take it (a device node whose
// printer is off or out of paper) before the print stops as timed out.
inline constexpr std::chrono::milliseconds kPrinterTimeout{5000};

// A file or device node, opened for appending when a print starts; every character is
// written as it is sent, byte for byte. Not ready when it cannot be opened. A file is created
// when it does not exist; a path in `devices` (the system's /dev) names a device node and is
// never created, so that a printer that is not there is not ready instead of becoming a file.
class FilePrinter final : public Printer {
 public:
  explicit FilePrinter(std::filesystem::path path,
                       std::chrono::milliseconds timeout = kPrinterTimeout,
                       const std::filesystem::path& devices = "/dev");
  ~FilePrinter() override;
  FilePrinter(const FilePrinter&) = delete;
  FilePrinter& operator=(const FilePrinter&) = delete;

  bool ready() override;
  bool send(std::uint8_t c) override;
  void endPrint() override;

 private:
  bool open();
  void close();

  std::filesystem::path path_;
  std::chrono::milliseconds timeout_;
  bool device_;  // the path lies in the device directory
  int fd_ = -1;
};

// The system spooler. A print's characters are collected and handed to
// `lp [-d QUEUE] -o raw` on its standard input when the print ends, complete or stopped.
// Without a queue the spooler is ready only while `lpstat -d` names a default destination.
// Both programs are found on PATH and started directly, never through a shell, in a session
// of their own (so that nothing they do reaches the program's terminal).
class SpoolerPrinter final : public Printer {
 public:
  explicit SpoolerPrinter(std::optional<std::string> queue);
  ~SpoolerPrinter() override;
  SpoolerPrinter(const SpoolerPrinter&) = delete;
  SpoolerPrinter& operator=(const SpoolerPrinter&) = delete;

  bool ready() override;
  bool send(std::uint8_t c) override;
  void endPrint() override;

  // The arguments of the lp command a print is submitted with.
  std::vector<std::string> submitArguments() const;

 private:
  std::optional<std::string> queue_;
  std::string job_;
  std::vector<pid_t> unfinished_;  // lp runs that outlasted their wait, reaped later
};

// The destination that `lpstat -d` output names ("system default destination: NAME"), or
// nothing when it names none.
std::optional<std::string> DefaultDestinationOf(const std::string& lpstatOutput);

}  // namespace kv
