// Record-oriented access to the user's files, as the program's one file record expects it:
// open or create a file by drive and name, move whole records of a given size at a record
// number, and close it with the exact length the program settles. Drive 0 is the current
// directory; drives 1-26 (A-Z) are directories that the user maps, or drives with no files.
// A created file replaces the old one of its name only when it is complete: until then the old
// file stays as it was, whatever happens to the program. A saved file stays what it was: the
// same file under each of its names, with its owner, group, permission bits, access control
// list and extended attributes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class ReadResult {
  Full,       // the whole record was read
  EndOfFile,  // no data at this record
  Partial,    // the last record; the rest of the buffer is filled with zero bytes
  Failure,    // any other failure
};

enum class WriteResult {
  Ok,
  DiskFull,  // the system reports a full disk or an exhausted quota
  Failure,   // any other failure
};

// The result of a write that failed with `error` (an errno value): a full disk or an exhausted
// quota is DiskFull, anything else Failure.
WriteResult WriteFailureFor(int error);

class HostFile {
 public:
  virtual ~HostFile() = default;
  // The file's size when it was opened or created.
  virtual std::uint32_t size() const = 0;
  // Reads record `record` (file offset record * dest.size()) into `dest`.
  virtual ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) = 0;
  // Writes `src` as record `record` (file offset record * src.size()).
  virtual WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) = 0;
  // Closes the file, which then holds exactly `length` bytes; a created file now takes the
  // place of the old one.
  virtual WriteResult close(std::uint32_t length) = 0;
  // Closes the file without changing its length (after a load).
  virtual void closeUnchanged() = 0;
  // Gives up a file being written after a failure: a created file is removed and the old file
  // of its name stays as it was.
  virtual void discard() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // `name` is the name as typed: up to 8 characters, optionally a dot and up to 3 more.
  // Returns nullptr when the file does not exist or cannot be opened. The file is for reading.
  virtual std::unique_ptr<HostFile> open(std::uint8_t drive, std::string_view name) = 0;
  // Creates an empty file to be written, which replaces a file of the same name when it is
  // closed; nullptr when that fails.
  virtual std::unique_ptr<HostFile> create(std::uint8_t drive, std::string_view name) = 0;
  // Opens an existing file to be written over from its start, as the settings file is: it
  // starts with the old file's size, the records written replace the bytes they cover, and the
  // file is never shortened. nullptr when the file does not exist or cannot be opened.
  virtual std::unique_ptr<HostFile> openToWrite(std::uint8_t drive, std::string_view name) = 0;
};

// Lets a test make the steps of a save fail: asked before every record "write", the "fsync"
// and "rename" of a file being written, the copies of its extended attributes ("xattrs") and
// access control list ("acl"), and in a save in place before each place a copy of the old
// contents is tried ("keep"), before the space is reserved ("fallocate"), before each block
// written over the old contents ("overwrite") and before the file is cut to its length
// ("ftruncate"); it returns 0, or the errno value the step fails with.
using FileFaultHook = std::function<int(std::string_view call)>;

// Told what a save did that the screen has no message for, one line each (a save in place that
// could keep no copy of the old contents, old contents that could not be put back).
using FileNoteSink = std::function<void(const std::string& note)>;

// A save in place that was cut off: the file it wrote, and the copy of its old contents.
struct CutOffSave {
  std::filesystem::path file;
  std::filesystem::path copy;
};

// Files in host directories: drive 0 is `currentDirectory`; a drive letter (A-Z, either case
// as a key) maps to the directory given for it, and an unmapped letter is a drive with no
// files: nothing is found on it and nothing can be created. A name is looked up exactly first
// and then ignoring case (the first match in name order); a new file gets the name as typed.
// Only plain names are taken, and every name is resolved beneath its drive's directory: a
// symbolic link that stays inside is followed, one that leads outside is a file that does not
// exist and cannot be created.
//
// A created file is written to a new file beside the old one (".NAME.kv5136-..."), flushed to
// the disk and renamed over the old file when it is closed, with the old file's owner, group,
// permission bits, access control list and extended attributes. Where that would change what
// the file is (it has more than one name, its owner or group cannot be given to a new file, its
// directory takes no new file, its attributes cannot be copied), the old file is overwritten in
// place instead: what is written is held until the close, which first keeps a copy of the old
// contents (see kept_copies.hpp), makes room for the new ones on the disk, writes them over the
// old ones, cuts the file to their length, flushes it and removes the copy. A file opened to be
// written is written in place the same way, without a copy. Either way a failure, a discard or
// the end of the program before the close leaves the old file as it was; a save in place that
// fails half-way puts the old contents back.
class PosixFileSystem final : public FileSystem {
 public:
  // `keepDirectory` takes the copies of old contents that a file's own directory does not
  // take (none when empty); `notes` is told what the screen has no message for.
  explicit PosixFileSystem(std::filesystem::path currentDirectory,
                           std::map<char, std::filesystem::path> drives = {},
                           FileFaultHook faults = {}, std::filesystem::path keepDirectory = {},
                           FileNoteSink notes = {});

  std::unique_ptr<HostFile> open(std::uint8_t drive, std::string_view name) override;
  std::unique_ptr<HostFile> create(std::uint8_t drive, std::string_view name) override;
  std::unique_ptr<HostFile> openToWrite(std::uint8_t drive, std::string_view name) override;

  // The directory of a drive, or an empty path for a drive with no files.
  std::filesystem::path directoryOf(std::uint8_t drive) const;
  // The saves in place that a program no longer running left cut off, with the copies of their
  // old contents, in the current directory, the drives' directories and the keep directory.
  std::vector<CutOffSave> cutOffSaves() const;

 private:
  std::filesystem::path current_;
  std::map<char, std::filesystem::path> drives_;
  FileFaultHook faults_;
  std::filesystem::path keepDirectory_;
  FileNoteSink notes_;
};

// Writes `bytes` as the whole of the file at `path` the way a created file is written: to a new
// file beside it, flushed and renamed over it. Returns 0 or the errno value of the failure, which
// leaves the old file as it was.
int ReplaceFileContents(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kv
