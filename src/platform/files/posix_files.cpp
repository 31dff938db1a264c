// Record files over POSIX descriptors: files to read, opened in place, and files to write,
// written beside the old file and renamed over it once complete, or held until complete and
// then written over the old file in place, its old contents kept meanwhile, where a rename
// would change what the file is.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files/descriptor_io.hpp"
#include "platform/files/files.hpp"
#include "platform/files/kept_copies.hpp"

namespace kv {

WriteResult WriteFailureFor(int error) {
  return (error == ENOSPC || error == EDQUOT) ? WriteResult::DiskFull : WriteResult::Failure;
}

namespace {

namespace fs = std::filesystem;

// How many symbolic links a name may pass through before it counts as a loop.
constexpr int kMaxLinks = 40;

// How much a save in place may hold until its close: far more than any save of the program
// writes (the whole buffer as Intel HEX is under 200 KiB).
constexpr std::uint64_t kMaxHeld = std::uint64_t{1} << 24;

std::uint32_t SizeField(off_t size) {
  return static_cast<std::uint32_t>(std::min<off_t>(size, 0xFFFFFFFF));
}

off_t RecordOffset(std::uint32_t record, std::size_t size) {
  return static_cast<off_t>(record) * static_cast<off_t>(size);
}

ReadResult ReadAt(int fd, std::uint32_t record, std::span<std::uint8_t> dest) {
  const ssize_t n = ReadBytesAt(fd, RecordOffset(record, dest.size()), dest);
  if (n < 0) return ReadResult::Failure;
  const auto got = static_cast<std::size_t>(n);
  if (got == dest.size()) return ReadResult::Full;
  if (got == 0) return ReadResult::EndOfFile;
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(got), dest.end(), std::uint8_t{0});
  return ReadResult::Partial;
}

int WriteAt(int fd, std::uint32_t record, std::span<const std::uint8_t> src) {
  return WriteBytesAt(fd, RecordOffset(record, src.size()), src);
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

// Makes room on the disk for the first `length` bytes of the file, so that a full disk shows
// before anything is written over the old contents. The file keeps its size meanwhile. Where
// the file system cannot tell in advance, the write itself will.
int Reserve(int fd, off_t length) {
  if (length == 0) return 0;
  struct stat before {};
  if (::fstat(fd, &before) != 0) return errno;
  int result = 0;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int error = errno;
  if (error == EOPNOTSUPP || error == ENOSYS) return 0;
  // What a reservation cut short took beyond the end of the file is given back.
  [[maybe_unused]] const int trimmed = ::ftruncate(fd, before.st_size);
  return error;
}

// How much of the new contents one write puts over the old ones.
constexpr std::size_t kOverwriteBlock = 16384;

// What every file being written shares: the tests' fault hook, and a close that finishes the
// file and reports the step that failed.
class WrittenFile : public HostFile {
 public:
  explicit WrittenFile(FileFaultHook faults) : faults_(std::move(faults)) {}

  WriteResult close(std::uint32_t length) final {
    const int error = finish(length);
    return error == 0 ? WriteResult::Ok : WriteFailureFor(error);
  }
  void closeUnchanged() final { discard(); }

  // Gives the file its length and puts it in place: 0, or the errno value of the step that
  // failed. The descriptor is closed either way.
  virtual int finish(std::uint32_t length) = 0;

 protected:
  int fault(std::string_view call) const { return faults_ ? faults_(call) : 0; }

 private:
  FileFaultHook faults_;
};

// Where a save in place keeps the old contents meanwhile, and whom it tells what the screen
// has no message for.
struct KeepPlaces {
  fs::path entry;  // the file as its drive's directory names it; empty: no copy is kept
  fs::path keepDirectory;
  FileNoteSink notes;
};

// A file being written over the old one in place. What is written is held until the close, so
// that a failure, a discard or the end of the program before it leaves the old file as it was.
// The close keeps a copy of the old contents, makes room on the disk, writes the new contents
// over the old ones, sets the length, flushes the file and removes the copy; a failure on the
// way puts the old contents back. A save holds only what it writes (`keepOld` false); a file
// opened to be written keeps its old bytes where nothing is written over them, and its length.
class OverwritingFile final : public WrittenFile {
 public:
  OverwritingFile(int fd, off_t oldSize, bool keepOld, FileFaultHook faults, KeepPlaces places)
      : WrittenFile(std::move(faults)),
        fd_(fd),
        oldSize_(oldSize),
        keepOld_(keepOld),
        places_(std::move(places)) {}
  ~OverwritingFile() override { discard(); }

  std::uint32_t size() const override { return keepOld_ ? SizeField(oldSize_) : 0; }
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    if (fd_ < 0) return ReadResult::Failure;
    const auto offset = static_cast<std::uint64_t>(RecordOffset(record, dest.size()));
    const std::uint64_t end =
        std::max<std::uint64_t>(held_.size(), keepOld_ ? static_cast<std::uint64_t>(oldSize_) : 0);
    if (offset >= end) return ReadResult::EndOfFile;
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), end - offset));
    if (!contents(offset, dest.first(got))) return ReadResult::Failure;
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(got), dest.end(), std::uint8_t{0});
    return got == dest.size() ? ReadResult::Full : ReadResult::Partial;
  }
  WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) override {
    if (fd_ < 0) return WriteResult::Failure;
    if (const int error = fault("write"); error != 0) return WriteFailureFor(error);
    const auto offset = static_cast<std::uint64_t>(RecordOffset(record, src.size()));
    if (offset + src.size() > kMaxHeld) return WriteResult::Failure;
    if (held_.size() < offset) {
      const std::size_t from = held_.size();
      held_.resize(static_cast<std::size_t>(offset));
      if (!contents(from, std::span(held_).subspan(from))) return WriteResult::Failure;
    }
    if (held_.size() < offset + src.size()) held_.resize(offset + src.size());
    std::copy(src.begin(), src.end(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    return WriteResult::Ok;
  }
  void discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    held_ = {};
  }

  int finish(std::uint32_t length) override {
    if (fd_ < 0) return EBADF;
    KeptCopy kept;
    if (!places_.entry.empty())
      kept = KeptCopy::make(fd_, places_.entry, places_.keepDirectory,
                            [this](std::string_view call) { return fault(call); });
    const bool uncopied = !places_.entry.empty() && !kept.made();
    bool touched = false;
    int error = overwrite(length, touched);
    if (error != 0 && touched) error = putBack(kept, error);
    if (error == 0 || !touched) kept.remove();
    if (uncopied && touched)
      tell("the save of " + places_.entry.string() +
           (error == 0 ? std::string(" was written in place")
                       : " failed half-way (" + std::generic_category().message(error) +
                             ") and left the file as far as it got") +
           " without a copy of its old contents: " + kept.why());
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    held_ = {};
    return error;
  }

 private:
  // Writes the held contents over the old ones and gives the file its length: 0, or the errno
  // value of the step that failed. `touched` tells whether the old contents were written over.
  int overwrite(std::uint32_t length, bool& touched) {
    const off_t size = keepOld_ ? std::max<off_t>(length, oldSize_) : off_t{length};
    const std::size_t put = std::min<std::size_t>(held_.size(), static_cast<std::size_t>(size));
    int error = fault("fallocate");
    if (error == 0) error = Reserve(fd_, static_cast<off_t>(put));
    for (std::size_t at = 0; error == 0 && at < put; at += kOverwriteBlock) {
      error = fault("overwrite");
      touched = touched || error == 0;
      const std::size_t n = std::min(kOverwriteBlock, put - at);
      if (error == 0)
        error = WriteBytesAt(fd_, static_cast<off_t>(at), std::span(held_).subspan(at, n));
    }
    if (error == 0) error = fault("ftruncate");
    touched = touched || (error == 0 && size != oldSize_);
    if (error == 0 && ::ftruncate(fd_, size) != 0) error = errno;
    if (error == 0) error = fault("fsync");
    if (error == 0 && ::fsync(fd_) != 0) error = errno;
    return error;
  }

  // After a failure half-way: the old contents go back from the kept copy, and the save has
  // failed as it did. Where they cannot go back, the copy stays and the user is told where.
  int putBack(KeptCopy& kept, int error) {
    if (kept.made() && kept.restore(fd_) == 0) {
      kept.remove();
      return error;
    }
    if (kept.made())
      tell("the save of " + places_.entry.string() + " failed half-way (" +
           std::generic_category().message(error) +
           "); its old contents could not be put back and are kept in " + kept.path().string());
    return error;
  }

  void tell(const std::string& note) const {
    if (places_.notes) places_.notes(note);
  }

  // The bytes from `offset` as the file will hold them once closed; false when the old file
  // cannot be read. Only the held bytes lie before held_.size().
  bool contents(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    if (offset < held_.size()) {
      done = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), held_.size() - offset));
      std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), done, out.begin());
    }
    const std::span<std::uint8_t> rest = out.subspan(done);
    std::fill(rest.begin(), rest.end(), std::uint8_t{0});
    return !keepOld_ || ReadBytesAt(fd_, static_cast<off_t>(offset + done), rest) >= 0;
  }

  int fd_;
  off_t oldSize_;
  bool keepOld_;
  KeepPlaces places_;
  std::vector<std::uint8_t> held_;
};

// A new file is made as every program makes one, 0666 less the umask. One that replaces a file
// is made 0600 and gets that file's bits and attributes before the rename, so that nobody the
// old file kept out reads the new contents meanwhile.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kReplacementMode = 0600;

// A new file beside `target` that can take its place as the same file to its users: it has the
// old file's owner and group (`old`), which only root, or an owner keeping its own, can give.
// -1 when the directory takes no new file or the owner or group cannot be kept.
int CreateReplacement(const fs::path& target, const struct stat& old, fs::path& temp) {
  const int fd = CreateBeside(target, temp, kReplacementMode);
  if (fd < 0) return -1;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return fd;
  ::close(fd);
  ::unlink(temp.c_str());
  temp.clear();
  return -1;
}

// A file being written beside the one it replaces, which already has the old file's owner and
// attributes (or gets the permission bits `mode` at the close). Closing it cuts it to its
// length, flushes it to the disk, renames it over the old file and flushes the directory;
// anything short of that removes it.
class ReplacingFile final : public WrittenFile {
 public:
  ReplacingFile(int fd, fs::path temp, fs::path target, std::optional<mode_t> mode,
                FileFaultHook faults)
      : WrittenFile(std::move(faults)),
        fd_(fd),
        temp_(std::move(temp)),
        target_(std::move(target)),
        mode_(mode) {}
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
  void discard() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!renamed_ && !temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  int finish(std::uint32_t length) override {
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
  int fd_;
  fs::path temp_;
  fs::path target_;
  std::optional<mode_t> mode_;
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
  return std::make_unique<ReadFile>(fd, SizeField(st.st_size));
}

// A regular file to be overwritten in place. A file that may only be read (its permission bits,
// a read-only file system) opens for reading: the save fails at its first write.
std::unique_ptr<HostFile> openInPlace(const fs::path& path, bool keepOld,
                                      const FileFaultHook& faults, KeepPlaces places = {}) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)
      return openForReading(path);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<OverwritingFile>(fd, st.st_size, keepOld, faults, std::move(places));
}

// Gives the new file `to` (`toPath`) the extended attributes and the access control list of the
// old file `from`, as the common file tools copy them, with its permission bits as they are
// (the group's own, not the mask of the list), setuid, setgid and sticky bits included. False
// when any of it cannot be copied. A file that may be written but not read is read by its name.
bool KeepAttributes(const fs::path& from, const fs::path& toPath, int to,
                    const FileFaultHook& faults) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  struct stat old {};
  bool kept = in >= 0 ? ::fstat(in, &old) == 0 : errno == EACCES && ::stat(from.c_str(), &old) == 0;
  kept = kept && (!faults || faults("xattrs") == 0) &&
         (in >= 0 ? attr_copy_fd(from.c_str(), in, toPath.c_str(), to, nullptr, nullptr)
                  : attr_copy_file(from.c_str(), toPath.c_str(), nullptr, nullptr)) == 0;
  kept = kept && (!faults || faults("acl") == 0) &&
         (in >= 0 ? perm_copy_fd(from.c_str(), in, toPath.c_str(), to, nullptr)
                  : perm_copy_file(from.c_str(), toPath.c_str(), nullptr)) == 0;
  if (in >= 0) ::close(in);
  struct stat now {};
  if (kept && (old.st_mode & 07000) != 0)
    kept =
        ::fstat(to, &now) == 0 && ::fchmod(to, (now.st_mode & 0777) | (old.st_mode & 07000)) == 0;
  return kept;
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
                                 std::map<char, std::filesystem::path> drives, FileFaultHook faults,
                                 std::filesystem::path keepDirectory, FileNoteSink notes)
    : current_(std::move(currentDirectory)),
      faults_(std::move(faults)),
      keepDirectory_(std::move(keepDirectory)),
      notes_(std::move(notes)) {
  while (!drives.empty()) {
    auto drive = drives.extract(drives.begin());
    const auto upper = static_cast<char>(std::toupper(static_cast<unsigned char>(drive.key())));
    if (upper >= 'A' && upper <= 'Z') drives_[upper] = std::move(drive.mapped());
  }
}

std::filesystem::path PosixFileSystem::directoryOf(std::uint8_t drive) const {
  if (drive == 0) return current_;
  if (drive > 26) return {};  // not a drive letter
  const auto it = drives_.find(static_cast<char>('A' + drive - 1));
  return it == drives_.end() ? std::filesystem::path{} : it->second;
}

namespace {

// The first of the files named `name` in the drive's directory `dir` (exactly, then ignoring
// case) that `openPath` opens.
template <typename Open>
std::unique_ptr<HostFile> openNamed(const fs::path& dir, std::string_view name, Open openPath) {
  if (dir.empty() || !isPlainName(name)) return nullptr;
  std::error_code ec;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return nullptr;
  for (const std::string& entry : entriesNamed(root, name)) {
    if (const auto path = resolveBeneath(root, root / entry))
      if (auto file = openPath(*path)) return file;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<HostFile> PosixFileSystem::open(std::uint8_t drive, std::string_view name) {
  return openNamed(directoryOf(drive), name, openForReading);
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
  RemoveLeftovers(target->parent_path(), target->filename().string());

  fs::path temp;
  struct stat st {};
  if (::stat(target->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return nullptr;
    // A file that may only be read stays as it is: the save fails at its first write.
    if (::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0)
      return openForReading(*target);
    // Renamed over where the new file is what the old one was; written in place otherwise.
    if (st.st_nlink == 1) {
      if (const int fd = CreateReplacement(*target, st, temp); fd >= 0) {
        if (KeepAttributes(*target, temp, fd, faults_))
          return std::make_unique<ReplacingFile>(fd, std::move(temp), *target, std::nullopt,
                                                 faults_);
        ::close(fd);
        ::unlink(temp.c_str());
      }
    }
    return openInPlace(*target, false, faults_, {root / entry, keepDirectory_, notes_});
  }
  if (errno != ENOENT) return nullptr;
  const int fd = CreateBeside(*target, temp, kNewFileMode);
  if (fd < 0) return nullptr;
  return std::make_unique<ReplacingFile>(fd, std::move(temp), *target, std::nullopt, faults_);
}

std::unique_ptr<HostFile> PosixFileSystem::openToWrite(std::uint8_t drive, std::string_view name) {
  return openNamed(directoryOf(drive), name,
                   [this](const fs::path& path) { return openInPlace(path, true, faults_); });
}

std::vector<CutOffSave> PosixFileSystem::cutOffSaves() const {
  std::vector<fs::path> directories{current_};
  for (const auto& [letter, dir] : drives_) directories.push_back(dir);
  return FindCutOffSaves(directories, keepDirectory_);
}

int ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return EISDIR;
  RemoveLeftovers(path.parent_path(), path.filename().string());
  fs::path temp;
  const int fd = CreateBeside(path, temp, exists ? kReplacementMode : kNewFileMode);
  if (fd < 0) return errno;
  // Where the attributes cannot be copied, the permission bits are, as far as they go.
  std::optional<mode_t> mode;
  if (exists && !KeepAttributes(path, temp, fd, {})) mode = st.st_mode & 07777;
  ReplacingFile file(fd, std::move(temp), path, mode, {});
  if (const int error = bytes.empty() ? 0 : WriteAt(fd, 0, bytes); error != 0) return error;
  return file.finish(static_cast<std::uint32_t>(bytes.size()));
}

}  // namespace kv
