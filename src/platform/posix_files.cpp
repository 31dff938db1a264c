// Record files over POSIX descriptors: files to read, opened in place, and files to write,
// written beside the old file and renamed over it once complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace kv {

WriteResult WriteFailureFor(int error) {
  return (error == ENOSPC || error == EDQUOT) ? WriteResult::DiskFull : WriteResult::Failure;
}

namespace {

namespace fs = std::filesystem;

// How many symbolic links a name may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

ReadResult ReadAt(int fd, std::uint32_t record, std::span<std::uint8_t> dest) {
  const off_t offset = static_cast<off_t>(record) * static_cast<off_t>(dest.size());
  std::size_t got = 0;
  while (got < dest.size()) {
    const ssize_t n = ::pread(fd, dest.data() + got, dest.size() - got, offset + got);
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

// 0 or the errno value of the failed write.
int WriteAt(int fd, std::uint32_t record, std::span<const std::uint8_t> src) {
  const off_t offset = static_cast<off_t>(record) * static_cast<off_t>(src.size());
  std::size_t put = 0;
  while (put < src.size()) {
    const ssize_t n = ::pwrite(fd, src.data() + put, src.size() - put, offset + put);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    put += static_cast<std::size_t>(n);
  }
  return 0;
}

// A file opened for reading. Writing to it fails, as for a file that may only be read.
class ReadFile final : public HostFile {
 public:
  ReadFile(int fd, std::uint32_t size) : fd_(fd), size_(size) {}
  ~ReadFile() override { closeUnchanged(); }

  std::uint32_t size() const override { return size_; }
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    return ReadAt(fd_, record, dest);
  }
  WriteResult writeRecord(std::uint32_t, std::span<const std::uint8_t>) override {
    return WriteResult::Failure;
  }
  WriteResult close(std::uint32_t) override {
    closeUnchanged();
    return WriteResult::Ok;
  }
  void closeUnchanged() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void discard() override { closeUnchanged(); }

 private:
  int fd_;
  std::uint32_t size_;
};

// The directory's entry for a renamed file reaches the disk. File systems that cannot flush a
// directory say EINVAL; they keep their entries by other means.
int SyncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

// A new, empty file beside `target`, to be renamed over it; -1 when none can be made.
int CreateBeside(const fs::path& target, fs::path& temp) {
  for (int n = 0; n < 100; ++n) {
    std::string name = ".";
    name += target.filename().string();
    name += ".kv5136-";
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(n);
    temp = target.parent_path() / name;
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// A file being written beside the one it replaces. Closing it cuts it to its length, gives it
// the old file's permission bits, flushes it to the disk, renames it over the old file and
// flushes the directory; anything short of that removes it.
class ReplacingFile final : public HostFile {
 public:
  ReplacingFile(int fd, fs::path temp, fs::path target, std::optional<mode_t> mode,
                FileFaultHook faults)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), mode_(mode), faults_(faults) {}
  ~ReplacingFile() override { discard(); }

  std::uint32_t size() const override { return 0; }
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    return ReadAt(fd_, record, dest);
  }
  WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) override {
    if (fd_ < 0) return WriteResult::Failure;
    int error = fault("write");
    if (error == 0) error = WriteAt(fd_, record, src);
    return error == 0 ? WriteResult::Ok : WriteFailureFor(error);
  }
  WriteResult close(std::uint32_t length) override {
    const int error = finish(length);
    return error == 0 ? WriteResult::Ok : WriteFailureFor(error);
  }
  void closeUnchanged() override { discard(); }
  void discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!renamed_ && !temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  // 0, or the errno value of the step that failed.
  int finish(std::uint32_t length) {
    if (fd_ < 0) return EBADF;
    int error = 0;
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) error = errno;
    if (error == 0 && mode_ && ::fchmod(fd_, *mode_) != 0) error = errno;
    if (error == 0) error = fault("fsync");
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    if (error == 0) error = fault("rename");
    if (error == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
      discard();
      return error;
    }
    renamed_ = true;
    temp_.clear();
    return SyncDirectory(target_.parent_path());
  }

 private:
  int fault(std::string_view call) const { return faults_ ? faults_(call) : 0; }

  int fd_;
  fs::path temp_;
  fs::path target_;
  std::optional<mode_t> mode_;
  FileFaultHook faults_;
  bool renamed_ = false;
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

// Whether `path` names something inside `root` (both without "." or ".." parts).
bool isBeneath(const fs::path& root, const fs::path& path) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Where the entry `root / name` leads once its symbolic links are followed, provided that
// every step stays beneath `root` (the drive's directory, canonical): the file itself, or the
// place a new file would take. Nothing for a name that leads outside, or a loop of links.
std::optional<fs::path> resolveBeneath(const fs::path& root, fs::path path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code ec;
    const fs::path parent = fs::weakly_canonical(path.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path full = parent / path.filename();
    if (!isBeneath(root, full)) return std::nullopt;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT) return full;
      return std::nullopt;
    }
    if (!S_ISLNK(st.st_mode)) return full;
    const fs::path target = fs::read_symlink(full, ec);
    if (ec) return std::nullopt;
    path = target.is_absolute() ? target : parent / target;
  }
  return std::nullopt;
}

// A regular file for reading. O_NONBLOCK keeps a FIFO of the same name from stalling the
// open; it is refused like every other file that is not a regular one.
std::unique_ptr<HostFile> openForReading(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  return std::make_unique<ReadFile>(fd, size);
}

// The entries of `dir` whose names equal `name` ignoring case, the exact one first, the rest in
// name order.
std::vector<std::string> entriesNamed(const fs::path& dir, std::string_view name) {
  std::vector<std::string> found;
  struct stat st {};
  const std::string exact(name);
  if (::lstat((dir / exact).c_str(), &st) == 0) found.push_back(exact);
  std::vector<std::string> others;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != exact && equalIgnoringCase(entry, name)) others.push_back(entry);
  }
  std::sort(others.begin(), others.end());
  found.insert(found.end(), others.begin(), others.end());
  return found;
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::filesystem::path currentDirectory,
                                 std::map<char, std::filesystem::path> drives, FileFaultHook faults)
    : current_(std::move(currentDirectory)), faults_(std::move(faults)) {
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
  const fs::path dir = directoryOf(drive);
  if (dir.empty() || !isPlainName(name)) return nullptr;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return nullptr;
  for (const std::string& entry : entriesNamed(root, name)) {
    if (const auto path = resolveBeneath(root, root / entry))
      if (auto file = openForReading(*path)) return file;
  }
  return nullptr;
}

std::unique_ptr<HostFile> PosixFileSystem::create(std::uint8_t drive, std::string_view name) {
  const fs::path dir = directoryOf(drive);
  if (dir.empty() || !isPlainName(name)) return nullptr;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return nullptr;
  // The save replaces the file that a load of the name would find.
  const std::vector<std::string> entries = entriesNamed(root, name);
  const std::string entry = entries.empty() ? std::string(name) : entries.front();
  const auto target = resolveBeneath(root, root / entry);
  if (!target) return nullptr;

  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return nullptr;
    // A file that may only be read stays as it is: the save fails at its first write.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
      return openForReading(*target);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return nullptr;
  }
  fs::path temp;
  const int fd = CreateBeside(*target, temp);
  if (fd < 0) return nullptr;
  return std::make_unique<ReplacingFile>(fd, std::move(temp), *target, mode, faults_);
}

int ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::optional<mode_t> mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return EISDIR;
    mode = st.st_mode & 07777;
  }
  fs::path temp;
  const int fd = CreateBeside(path, temp);
  if (fd < 0) return errno;
  ReplacingFile file(fd, std::move(temp), path, mode, {});
  if (const int error = bytes.empty() ? 0 : WriteAt(fd, 0, bytes); error != 0) return error;
  return file.finish(static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace kv
