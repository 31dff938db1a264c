// The test harness: a Machine on a headless terminal with scripted keys, a virtual clock, a
// temporary directory as the current directory, and serial ports that a test fills in. A run
// ends when the code under test returns, when the program ends, or when the scripted keys are
// used up; the test then inspects the screen, the files and the bytes on the line.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "testkit/headless_platform.hpp"

namespace kv::test {

// A temporary directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Files in the test's directory that fail on demand: the n-th record write from now on (1 is
// the next one) reports `result`, as a full disk or a failing drive would.
class FaultyFiles final : public FileSystem {
 public:
  explicit FaultyFiles(FileSystem& inner) : inner_(inner) {}
  void failWrite(unsigned n, WriteResult result) {
    writesLeft_ = n;
    result_ = result;
  }
  std::unique_ptr<HostFile> open(std::uint8_t drive, std::string_view name) override;
  std::unique_ptr<HostFile> create(std::uint8_t drive, std::string_view name) override;
  std::unique_ptr<HostFile> openToWrite(std::uint8_t drive, std::string_view name) override;
  unsigned writes() const { return writes_; }

 private:
  class File;
  std::unique_ptr<HostFile> wrap(std::unique_ptr<HostFile> file);
  FileSystem& inner_;
  unsigned writesLeft_ = 0;
  WriteResult result_ = WriteResult::Ok;
  unsigned writes_ = 0;
};

// The headless platform with a temporary directory as the current directory, and the Machine
// on them.
class TestMachine : public HeadlessPlatform {
 public:
  // COM1 is present with a silent line unless `withPort` is false.
  explicit TestMachine(bool withPort = true);

  Machine& m() { return *machine_; }
  const Machine& m() const { return *machine_; }

  TempDir dir;
  PosixFileSystem hostFiles{dir.path()};
  FaultyFiles files{hostFiles};

  // Scripted keys (see HeadlessTerminal::type).
  void type(std::string_view keys) { terminal.type(keys); }

  // Runs `code` on the machine. Returns the status when the program ended (ProgramEnd;
  // kScriptEndStatus when the keys ran out), nothing when `code` returned.
  std::optional<int> run(const std::function<void(Machine&)>& code);
  // Runs the whole program from start-up and returns its exit status.
  int runProgram();

  // The 80 characters of a row (code page 437 bytes), and with trailing blanks removed.
  std::string row(int r) const { return machine_->screen.rowText(r); }
  std::string trimmedRow(int r) const;
  std::uint8_t attr(int r, int c) const { return machine_->screen.at(r, c).attr; }
  CursorPos cursor() const { return machine_->screen.cursor(); }
  // Rows from..to joined with '\n', each trimmed: a readable picture for failure messages.
  std::string picture(int from = 0, int to = kScreenRows - 1) const;

  void writeFile(const std::string& name, std::string_view bytes) const;
  void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  std::vector<std::uint8_t> readFile(const std::string& name) const;
  bool fileExists(const std::string& name) const;

 private:
  std::unique_ptr<Machine> machine_;
};

}  // namespace kv::test
