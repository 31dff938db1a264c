// The new files and kept copies of saves, by their names beside the files.
#include "platform/files/kept_copies.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

#include "platform/files/descriptor_io.hpp"

namespace kv {

namespace {

namespace fs = std::filesystem;

// ".NAME" + kNewTag + "PID-N": a save's new file. ".NAME" + kKeptTag + "PID-N" beside the file,
// "NAME" + kKeptTag + "PID-N" in the keep directory: a kept copy of old contents.
constexpr std::string_view kNewTag = ".kv5136-";
constexpr std::string_view kKeptTag = ".kv5136-old-";

// How many names a save tries before it gives up.
constexpr int kNamesTried = 100;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of a name's "PID-N" tail; nothing when the tail is not of that form.
std::optional<pid_t> PidOfTail(std::string_view tail) {
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !AllDigits(tail.substr(0, dash)) ||
      !AllDigits(tail.substr(dash + 1)) || dash > 9)
    return std::nullopt;
  const long pid = std::strtol(std::string(tail.substr(0, dash)).c_str(), nullptr, 10);
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// Whether a process of that id runs (one of another user's counts).
bool Runs(pid_t pid) {
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string Tail() {
  return std::to_string(::getpid()) + "-";
}

// ".NAME" and `tag`, built piece by piece (g++ 12 warns falsely of a "." + string in optimised
// builds).
std::string Hidden(std::string_view name, std::string_view tag) {
  std::string out = ".";
  out += name;
  out += tag;
  return out;
}

// Makes `dir` and the directories above it that are missing, for the owner alone.
int MakeDirectories(const fs::path& dir) {
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Gives the complete copy `temp` its name in `dir`, "STEM-N" with the first N that no file
// has: 0, or the errno value of the failure.
int NameCopy(const fs::path& temp, const fs::path& dir, const std::string& stem, fs::path& named) {
  for (int n = 0; n < kNamesTried; ++n) {
    const fs::path target = dir / (stem + std::to_string(n));
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      named = target;
      return 0;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return errno;
    // A file system without the flag: a link, which never replaces a file either.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      named = target;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Copies the contents of `fd` into a new file named `stem`-N in `dir`, complete and flushed
// before it takes that name: 0, or the errno value of the failure, which leaves nothing.
int CopyInto(int fd, const fs::path& dir, std::string_view name, const std::string& stem,
             fs::path& copy) {
  RemoveLeftovers(dir, name);
  fs::path temp;
  const int out = CreateBeside(dir / name, temp, 0600);
  if (out < 0) return errno;
  int error = CopyContents(fd, out);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  if (error == 0) error = NameCopy(temp, dir, stem, copy);
  if (error == 0) error = SyncDirectory(dir);
  if (error != 0) {
    ::unlink(temp.c_str());
    if (!copy.empty()) ::unlink(copy.c_str());
    copy.clear();
  }
  return error;
}

}  // namespace

fs::path DefaultKeepDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return fs::path(state) / "kv5136" / "kept";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local/state/kv5136/kept";
  return {};
}

int CreateBeside(const fs::path& target, fs::path& made, mode_t mode) {
  for (int n = 0; n < kNamesTried; ++n) {
    made = target.parent_path() /
           (Hidden(target.filename().string(), kNewTag) + Tail() + std::to_string(n));
    const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int SyncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

void RemoveLeftovers(const fs::path& dir, std::string_view name) {
  const std::string lead = Hidden(name, kNewTag);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.compare(0, lead.size(), lead) != 0) continue;
    const auto pid = PidOfTail(std::string_view(entry).substr(lead.size()));
    if (pid && !Runs(*pid)) ::unlink(it->path().c_str());
  }
}

KeptCopy KeptCopy::make(int fd, const fs::path& entry, const fs::path& keepDirectory,
                        const FileFaultHook& faults) {
  KeptCopy kept;
  const fs::path beside = entry.parent_path();
  const std::string name = entry.filename().string();
  struct Place {
    fs::path dir;
    std::string stem;
  };
  std::vector<Place> places{{beside, Hidden(name, kKeptTag) + Tail()}};
  if (!keepDirectory.empty())
    places.push_back(
        {keepDirectory / beside.relative_path(), name + std::string(kKeptTag) + Tail()});
  std::string why;
  for (const Place& place : places) {
    int error = faults ? faults("keep") : 0;
    if (error == 0 && place.dir != beside) error = MakeDirectories(place.dir);
    if (error == 0) error = CopyInto(fd, place.dir, name, place.stem, kept.copy_);
    if (error == 0) return kept;
    why += (why.empty() ? "" : "; ") + place.dir.string() + ": " +
           std::generic_category().message(error);
  }
  kept.why_ = why;
  return kept;
}

int KeptCopy::restore(int fd) const {
  const int in = ::open(copy_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  int error = ::fstat(in, &st) == 0 ? CopyContents(in, fd) : errno;
  ::close(in);
  if (error == 0 && ::ftruncate(fd, st.st_size) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  return error;
}

void KeptCopy::remove() {
  if (copy_.empty()) return;
  ::unlink(copy_.c_str());
  SyncDirectory(copy_.parent_path());
  copy_.clear();
}

std::vector<CutOffSave> FindCutOffSaves(std::span<const fs::path> directories,
                                        const fs::path& keepDirectory) {
  std::vector<CutOffSave> found;
  // A kept copy's name: the file's name, the tag and a "PID-N" whose program no longer runs.
  auto fileOf = [](const std::string& copy, bool hidden) -> std::optional<std::string> {
    const std::size_t tag = copy.rfind(kKeptTag);
    if (tag == std::string::npos || (hidden ? tag < 2 || copy[0] != '.' : tag < 1)) return {};
    const auto pid = PidOfTail(std::string_view(copy).substr(tag + kKeptTag.size()));
    if (!pid || Runs(*pid)) return {};
    return copy.substr(hidden ? 1 : 0, tag - (hidden ? 1 : 0));
  };
  std::set<fs::path> seen;
  std::error_code ec;
  for (const fs::path& given : directories) {
    const fs::path dir = fs::canonical(given, ec);
    if (ec || !seen.insert(dir).second) continue;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (const auto file = fileOf(it->path().filename().string(), true))
        found.push_back({dir / *file, it->path()});
  }
  if (!keepDirectory.empty()) {
    for (fs::recursive_directory_iterator it(keepDirectory, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      if (const auto file = fileOf(it->path().filename().string(), false))
        found.push_back({("/" / it->path().parent_path().lexically_relative(keepDirectory) / *file)
                             .lexically_normal(),
                         it->path()});
    }
  }
  std::sort(found.begin(), found.end(),
            [](const CutOffSave& a, const CutOffSave& b) { return a.copy < b.copy; });
  return found;
}

}  // namespace kv
