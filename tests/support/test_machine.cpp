// The test harness.
#include "support/test_machine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "shell/program.hpp"

namespace kv::test {

// Sets up a disposable directory, a file layer over it that can fail a chosen write, and a machine
// that is given that layer. Files the layer opens come back wrapped, and their record writes pass
// one countdown shared by all the wrapped files. Code under test runs under a handler that turns
// the program's end into a status. Afterwards the helpers give the screen as text and the
// directory's files as bytes.
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kv5136-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, since an exception leaving a
  // destructor would end the test process.
  std::filesystem::remove_all(path_, ec);
}

class FaultyFiles::File final : public HostFile {
 public:
  File(FaultyFiles& owner, std::unique_ptr<HostFile> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  std::uint32_t size() const override { return inner_->size(); }
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    return inner_->readRecord(record, dest);
  }
  WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) override {
    ++owner_.writes_;
    // Zero means that no failure is armed. After failWrite(2, r) the first write lowers the count
    // to 1 and goes through, the second lowers it to 0 and returns r without reaching the inner
    // file, and later writes go through again.
    if (owner_.writesLeft_ != 0 && --owner_.writesLeft_ == 0) return owner_.result_;
    return inner_->writeRecord(record, src);
  }
  WriteResult close(std::uint32_t length) override { return inner_->close(length); }
  void closeUnchanged() override { inner_->closeUnchanged(); }
  void discard() override { inner_->discard(); }

 private:
  FaultyFiles& owner_;
  std::unique_ptr<HostFile> inner_;
};

std::unique_ptr<HostFile> FaultyFiles::wrap(std::unique_ptr<HostFile> file) {
  // A null stays null, so that a caller can still see that there is no file.
  if (!file) return nullptr;
  return std::make_unique<File>(*this, std::move(file));
}

std::unique_ptr<HostFile> FaultyFiles::open(std::uint8_t drive, std::string_view name) {
  return wrap(inner_.open(drive, name));
}

std::unique_ptr<HostFile> FaultyFiles::create(std::uint8_t drive, std::string_view name) {
  return wrap(inner_.create(drive, name));
}

std::unique_ptr<HostFile> FaultyFiles::openToWrite(std::uint8_t drive, std::string_view name) {
  return wrap(inner_.openToWrite(drive, name));
}

TestMachine::TestMachine(bool withPort) {
  if (withPort) ports.set(0, std::make_unique<Uart8250>(std::make_unique<SilentLine>()));
  machine_ = makeMachine(files);
}

std::optional<int> TestMachine::run(const std::function<void(Machine&)>& code) {
  try {
    code(*machine_);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return std::nullopt;
}

int TestMachine::runProgram() {
  return RunProgram(*machine_);
}

std::string TestMachine::trimmedRow(int r) const {
  std::string text = row(r);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TestMachine::picture(int from, int to) const {
  std::string out;
  for (int r = from; r <= to; ++r) {
    out += std::to_string(r) + (r < 10 ? " |" : "|") + trimmedRow(r) + "\n";
  }
  return out;
}

void TestMachine::writeFile(const std::string& name, std::string_view bytes) const {
  std::ofstream out(dir.path() / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void TestMachine::writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  writeFile(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> TestMachine::readFile(const std::string& name) const {
  std::ifstream in(dir.path() / name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just as an empty file does; fileExists
  // tells a missing one apart.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TestMachine::fileExists(const std::string& name) const {
  return std::filesystem::exists(dir.path() / name);
}

}  // namespace kv::test
