// Record files over POSIX descriptors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.hpp"

namespace kv {

WriteResult WriteFailureFor(int error) {
  return (error == ENOSPC || error == EDQUOT) ? WriteResult::DiskFull : WriteResult::Failure;
}

namespace {

class PosixFile final : public HostFile {
 public:
  PosixFile(int fd, std::uint32_t size) : fd_(fd), size_(size) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint32_t size() const override { return size_; }

  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    const off_t offset = static_cast<off_t>(record) * static_cast<off_t>(dest.size());
    std::size_t got = 0;
    while (got < dest.size()) {
      const ssize_t n = ::pread(fd_, dest.data() + got, dest.size() - got, offset + got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return ReadResult::Failure;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == dest.size()) return ReadResult::Full;
    if (got == 0) return ReadResult::EndOfFile;
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(got), dest.end(), std::uint8_t{0});
    return ReadResult::Partial;
  }

  WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) override {
    const off_t offset = static_cast<off_t>(record) * static_cast<off_t>(src.size());
    std::size_t put = 0;
    while (put < src.size()) {
      const ssize_t n = ::pwrite(fd_, src.data() + put, src.size() - put, offset + put);
      if (n < 0) {
        if (errno == EINTR) continue;
        return WriteFailureFor(errno);
      }
      put += static_cast<std::size_t>(n);
    }
    return WriteResult::Ok;
  }

  WriteResult close(std::uint32_t length) override {
    WriteResult result = WriteResult::Ok;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) result = WriteFailureFor(errno);
    if (::close(fd_) != 0 && result == WriteResult::Ok) result = WriteFailureFor(errno);
    fd_ = -1;
    return result;
  }

  void closeUnchanged() override {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::uint32_t size_;
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Names that reach here were typed as letters, digits and at most one dot; anything else
// (a path separator, "..") is refused so that a name never leaves its drive's directory.
bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// A file that may only be read is opened for reading: a load works, a save onto it fails at its
// first write. O_NONBLOCK keeps a FIFO of the same name from stalling the open; it is refused
// below like every other file that is not a regular one.
std::unique_ptr<HostFile> openFd(const std::filesystem::path& path, int flags) {
  flags |= O_CLOEXEC | O_NONBLOCK;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 && (flags & O_CREAT) == 0 && (errno == EACCES || errno == EROFS))
    fd = ::open(path.c_str(), (flags & ~O_ACCMODE) | O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  return std::make_unique<PosixFile>(fd, size);
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::filesystem::path currentDirectory,
                                 std::map<char, std::filesystem::path> drives)
    : current_(std::move(currentDirectory)) {
  for (auto& [letter, dir] : drives) {
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (upper >= 'A' && upper <= 'Z') drives_[upper] = std::move(dir);
  }
}

std::filesystem::path PosixFileSystem::directoryOf(std::uint8_t drive) const {
  if (drive == 0) return current_;
  if (drive > 26) return {};  // not a drive letter
  const auto it = drives_.find(static_cast<char>('A' + drive - 1));
  return it == drives_.end() ? std::filesystem::path{} : it->second;
}

std::unique_ptr<HostFile> PosixFileSystem::open(std::uint8_t drive, std::string_view name) {
  const std::filesystem::path dir = directoryOf(drive);
  if (dir.empty() || !isPlainName(name)) return nullptr;
  if (auto file = openFd(dir / std::string(name), O_RDWR)) return file;
  std::vector<std::filesystem::path> matches;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (equalIgnoringCase(it->path().filename().string(), name)) matches.push_back(it->path());
  }
  std::sort(matches.begin(), matches.end());
  for (const auto& path : matches)
    if (auto file = openFd(path, O_RDWR)) return file;
  return nullptr;
}

std::unique_ptr<HostFile> PosixFileSystem::create(std::uint8_t drive, std::string_view name) {
  const std::filesystem::path dir = directoryOf(drive);
  if (dir.empty() || !isPlainName(name)) return nullptr;
  return openFd(dir / std::string(name), O_RDWR | O_CREAT | O_TRUNC);
}

}  // namespace kv
