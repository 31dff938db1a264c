// Record files in host directories: name lookup, drive letters, whole records with a zero-filled
// partial last record, and the exact length at close.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Replaces a file that is already there. The stream closes on return, so the bytes are in the file
// before a test opens it through PosixFileSystem.
void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty vector, the same as an empty file.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Values wrap after 255: counting(300) runs 1 to 255, then 0 at index 255, 1 again at index 256
// and 44 at index 299.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The first byte of a file, as a tag that tells which file was opened.
int tagOf(HostFile& file) {
  // With a record of one byte, record 0 is the first byte and is Full whenever the file has one.
  // An empty file gives -1, which no byte value can equal.
  std::vector<std::uint8_t> record(1);
  return file.readRecord(0, record) == ReadResult::Full ? record[0] : -1;
}

TEST(PosixFiles, ANameIsFoundExactlyFirstThenIgnoringCase) {
  TempDir dir;
  // These two names need a case-sensitive host directory. Upper case sorts before lower case in
  // ASCII, so ROM.BIN is the first of the two in name order.
  writeBytes(dir.path() / "ROM.BIN", {1});
  writeBytes(dir.path() / "rom.bin", {2});
  writeBytes(dir.path() / "Data.Hex", {3});
  PosixFileSystem files(dir.path());

  const struct {
    std::string typed;
    int tag;
  } cases[] = {
      {"ROM.BIN", 1},   // exact, although rom.bin matches too
      {"rom.bin", 2},   // exact
      {"Rom.Bin", 1},   // no exact match: the first in name order
      {"DATA.HEX", 3},  // ignoring case
      {"data.hex", 3},
  };
  for (const auto& c : cases) {
    auto file = files.open(0, c.typed);
    ASSERT_TRUE(file) << c.typed;
    EXPECT_EQ(tagOf(*file), c.tag) << c.typed;
  }
  EXPECT_FALSE(files.open(0, "DATA")) << "the extension is part of the name";
  EXPECT_FALSE(files.open(0, "MISSING.BIN"));
}

TEST(PosixFiles, ANewFileGetsTheNameAsTyped) {
  TempDir dir;
  PosixFileSystem files(dir.path());
  auto file = files.create(0, "New.Bin");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 0u);
  EXPECT_EQ(file->close(0), WriteResult::Ok);
  EXPECT_TRUE(fs::exists(dir.path() / "New.Bin"));
  EXPECT_FALSE(fs::exists(dir.path() / "NEW.BIN"));
}

TEST(PosixFiles, DriveLettersNameTheirDirectoriesAndAnUnmappedLetterHasNoFiles) {
  TempDir current, a, c;
  writeBytes(current.path() / "X.BIN", {10});
  writeBytes(a.path() / "X.BIN", {11});
  writeBytes(c.path() / "X.BIN", {13});
  // Drive 0 is the current directory and 1 to 26 are the letters A to Z, so these entries map
  // drives 1 and 3.
  PosixFileSystem files(current.path(), {{'A', a.path()}, {'c', c.path()}});

  const struct {
    std::uint8_t drive;
    // 2, 6 and 26 are letters without a directory; 27 and 0x20 are past Z and stand for no letter
    // at all.
    int tag;  // -1: no such file
  } cases[] = {{0, 10}, {1, 11}, {2, -1}, {3, 13}, {6, -1}, {26, -1}, {27, -1}, {0x20, -1}};
  // Inside the loop `c` is the case and hides the directory `c`, which the check after the loop
  // uses again.
  for (const auto& c : cases) {
    auto file = files.open(c.drive, "X.BIN");
    EXPECT_EQ(file ? tagOf(*file) : -1, c.tag) << "drive " << int(c.drive);
  }
  EXPECT_EQ(files.directoryOf(3), c.path()) << "a lower-case letter maps like upper case";

  EXPECT_FALSE(files.create(2, "NEW.BIN")) << "nothing can be created on an unmapped drive";
  EXPECT_FALSE(files.create(27, "NEW.BIN"));
  auto created = files.create(1, "NEW.BIN");
  ASSERT_TRUE(created);
  created->close(0);
  EXPECT_TRUE(fs::exists(a.path() / "NEW.BIN"));
}

TEST(PosixFiles, OnlyPlainNamesAreTaken) {
  TempDir outer;
  fs::create_directory(outer.path() / "drive");
  writeBytes(outer.path() / "SECRET", {1});
  fs::create_directory(outer.path() / "drive" / "SUB");
  // The root is the inner directory, so ../SECRET names a file that exists: it must be refused for
  // its name, not because nothing is there.
  PosixFileSystem files(outer.path() / "drive");
  // /etc/passwd matters because joining an absolute path to a directory with fs::path drops the
  // directory. SUB/X could be created if slashes were let through, since SUB exists.
  for (std::string name : {"", ".", "..", "../SECRET", "/etc/passwd", "SUB", "SUB/X", "A B"}) {
    EXPECT_FALSE(files.open(0, name)) << name;
    EXPECT_FALSE(files.create(0, name)) << name;
  }
  EXPECT_FALSE(fs::exists(outer.path() / "drive" / "SUB" / "X"));
}

TEST(PosixFiles, RecordsAreWholeWithAZeroFilledPartialLastRecord) {
  TempDir dir;
  const auto bytes = counting(300);
  writeBytes(dir.path() / "F.BIN", bytes);
  PosixFileSystem files(dir.path());
  auto file = files.open(0, "F.BIN");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 300u);

  std::vector<std::uint8_t> record(256, 0xEE);
  EXPECT_EQ(file->readRecord(0, record), ReadResult::Full);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
  // The record still holds the first 256 bytes here, so the 212 zeros (256 - 44) counted below
  // must come from this read and not from an untouched buffer.
  EXPECT_EQ(file->readRecord(1, record), ReadResult::Partial);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 44, bytes.begin() + 256));
  EXPECT_EQ(std::count(record.begin() + 44, record.end(), 0), 212);
  // Record 2 would start at byte 512, past the 300 in the file.
  EXPECT_EQ(file->readRecord(2, record), ReadResult::EndOfFile);

  // The buffer's size sets the record size, so record 2 now starts at 2 * 141 = 282 and has 18
  // bytes left. line[17] is the last of them, 44, which can't be mistaken for the fill.
  std::vector<std::uint8_t> line(141);
  EXPECT_EQ(file->readRecord(2, line), ReadResult::Partial) << "records of 141: 282 to 299";
  EXPECT_EQ(line[17], bytes[299]);
  EXPECT_EQ(line[18], 0);
}

TEST(PosixFiles, CloseLeavesExactlyTheGivenLengthOnALongerFile) {
  TempDir dir;
  writeBytes(dir.path() / "OLD.BIN", std::vector<std::uint8_t>(1000, 0x55));
  PosixFileSystem files(dir.path());
  auto file = files.open(0, "OLD.BIN");
  ASSERT_TRUE(file);
  const auto record = counting(256);
  EXPECT_EQ(file->writeRecord(0, record), WriteResult::Ok);
  EXPECT_EQ(file->writeRecord(1, record), WriteResult::Ok);
  // The two records cover bytes 0 to 511. Closing at 300 has to cut the rest of the second record
  // as well as the old 0x55 bytes from 512 to 999.
  EXPECT_EQ(file->close(300), WriteResult::Ok);

  auto expected = record;
  expected.insert(expected.end(), record.begin(), record.begin() + 44);
  EXPECT_EQ(readBytes(dir.path() / "OLD.BIN"), expected);
}

// Opens the read-only RO.BIN of `dir`, reads it and tries to write it: 0 when the read gives
// its bytes and the write is refused, else the number of the step that went wrong.
int ReadButRefuseToWrite(const fs::path& dir) {
  // Reports by number instead of by EXPECT, because it may run in a forked child, where a recorded
  // test failure would not reach the parent.
  PosixFileSystem files(dir);
  auto file = files.open(0, "RO.BIN");
  if (!file) return 1;
  std::vector<std::uint8_t> record(256);
  if (file->readRecord(0, record) != ReadResult::Partial) return 2;
  if (!std::equal(record.begin(), record.begin() + 10, counting(10).begin())) return 3;
  if (file->writeRecord(0, record) != WriteResult::Failure) return 4;
  file->closeUnchanged();
  return 0;
}

TEST(PosixFiles, AReadOnlyFileLoadsButRefusesToBeWritten) {
  TempDir dir;
  const fs::path path = dir.path() / "RO.BIN";
  writeBytes(path, counting(10));
  // Replaces the whole mode, so nobody but the owner can read the file either.
  fs::permissions(path, fs::perms::owner_read);
  int outcome = 0;
  if (::geteuid() != 0) {
    outcome = ReadButRefuseToWrite(dir.path());
  } else {
    // Root writes any file, so the attempt runs as an ordinary user that owns the file.
    const passwd* nobody = ::getpwnam("nobody");
    const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    // The file's mode grants access to its owner alone, so without the change of owner the child
    // would already fail to open it. Owning the directory gives the child the owner's rights there
    // too.
    ASSERT_EQ(::chown(dir.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    // Giving up root can't be undone, so it happens in a child and the test process keeps its user
    // for the tests that follow.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The user id goes last: once it has changed, the process may no longer set its groups.
      // _exit keeps the child from running the parent's exit handlers or flushing its copied
      // output buffers.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(9);
      ::_exit(ReadButRefuseToWrite(dir.path()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status means something only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    outcome = WEXITSTATUS(status);
  }
  EXPECT_EQ(outcome, 0) << "1 not opened, 2 not read, 3 wrong bytes, 4 written, 9 no user";
  EXPECT_EQ(readBytes(path), counting(10));
}

TEST(PosixFiles, OnlyAFullDiskOrQuotaCountsAsDiskFull) {
  EXPECT_EQ(WriteFailureFor(ENOSPC), WriteResult::DiskFull);
  EXPECT_EQ(WriteFailureFor(EDQUOT), WriteResult::DiskFull);
  for (int error : {EIO, EFBIG, EBADF, EROFS, EACCES})
    EXPECT_EQ(WriteFailureFor(error), WriteResult::Failure) << error;
}

TEST(PosixFiles, AFileThatIsNotRegularIsNotOpened) {
  TempDir dir;
  fs::create_directory(dir.path() / "DIR.BIN");
  // A plain blocking open of a FIFO for reading waits until a writer comes, so opening this one
  // that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "PIPE.BIN").c_str(), 0600), 0);
  PosixFileSystem files(dir.path());
  EXPECT_FALSE(files.open(0, "DIR.BIN"));
  EXPECT_FALSE(files.open(0, "PIPE.BIN"));
  EXPECT_FALSE(files.create(0, "DIR.BIN"));
}

}  // namespace
}  // namespace kv
