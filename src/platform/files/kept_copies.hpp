// What a save puts beside the files it writes. A save by rename writes its new file beside the
// old one (".NAME.kv5136-PID-N"); one that a program no longer running left there is removed by
// the next save of that file. A save in place first keeps a copy of the old contents, beside
// the file (".NAME.kv5136-old-PID-N") or, where its directory takes no new file, in the user's
// state directory, and removes it once the new contents are on the disk; a copy left by a
// program killed in between is found and named by the next start, and left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.hpp"

namespace kv {

// Where the kept copies go that a file's own directory does not take: kv5136/kept in
// $XDG_STATE_HOME, else in ~/.local/state. Empty when neither is known.
std::filesystem::path DefaultKeepDirectory();

// A new, empty file beside `target` (".NAME.kv5136-PID-N"), open for reading and writing, with
// the permission bits `mode`; -1 with errno set when none can be made. `made` names it.
int CreateBeside(const std::filesystem::path& target, std::filesystem::path& made, mode_t mode);

// Flushes the entries of `dir` to the disk: 0 or the errno value of the failure. File systems
// that cannot flush a directory (EINVAL) keep their entries by other means.
int SyncDirectory(const std::filesystem::path& dir);

// Removes the new files of saves of `name` in `dir` (".NAME.kv5136-PID-N") whose program no
// longer runs. The kept copies of old contents are never removed here.
void RemoveLeftovers(const std::filesystem::path& dir, std::string_view name);

// The copy of a file's old contents that a save in place keeps until the new contents are on
// the disk.
class KeptCopy {
 public:
  KeptCopy() = default;
  // Copies the contents of `fd`, the file that `entry` names in its drive's directory, beside
  // `entry` when that directory takes a new file, else into `keepDirectory` under the path of
  // `entry`, and flushes the copy and its directory. `faults` is asked "keep" before each place
  // is tried. Not made when neither place takes it; why() says why.
  static KeptCopy make(int fd, const std::filesystem::path& entry,
                       const std::filesystem::path& keepDirectory, const FileFaultHook& faults);

  bool made() const { return !copy_.empty(); }
  const std::filesystem::path& path() const { return copy_; }
  const std::string& why() const { return why_; }

  // Writes the old contents back over the file `fd` (a save in place that failed half-way), cut
  // to their length and flushed: 0, or the errno value of the step that failed.
  int restore(int fd) const;
  // The new contents are on the disk: the copy goes.
  void remove();

 private:
  std::filesystem::path copy_;
  std::string why_;
};

// The copies kept by saves whose program no longer runs, beside the files in `directories` and
// in `keepDirectory`, in name order.
std::vector<CutOffSave> FindCutOffSaves(std::span<const std::filesystem::path> directories,
                                        const std::filesystem::path& keepDirectory);

}  // namespace kv
