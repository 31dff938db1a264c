// Record files in host directories: name lookup, drive letters, whole records with a zero-filled
// partial last record, and the exact length at close.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "platform/files/files.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The first byte of a file, as a tag that tells which file was opened.
int tagOf(HostFile& file) {
  std::vector<std::uint8_t> record(1);
  return file.readRecord(0, record) == ReadResult::Full ? record[0] : -1;
}

TEST(PosixFiles, ANameIsFoundExactlyFirstThenIgnoringCase) {
  TempDir dir;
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
  PosixFileSystem files(current.path(), {{'A', a.path()}, {'c', c.path()}});

  const struct {
    std::uint8_t drive;
    int tag;  // -1: no such file
  } cases[] = {{0, 10}, {1, 11}, {2, -1}, {3, 13}, {6, -1}, {26, -1}, {27, -1}, {0x20, -1}};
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
  PosixFileSystem files(outer.path() / "drive");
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
  EXPECT_EQ(file->readRecord(1, record), ReadResult::Partial);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 44, bytes.begin() + 256));
  EXPECT_EQ(std::count(record.begin() + 44, record.end(), 0), 212);
  EXPECT_EQ(file->readRecord(2, record), ReadResult::EndOfFile);

  std::vector<std::uint8_t> line(141);
  EXPECT_EQ(file->readRecord(2, line), ReadResult::Partial) << "records of 141: 282 to 299";
  EXPECT_EQ(line[17], bytes[299]);
  EXPECT_EQ(line[18], 0);
}

TEST(PosixFiles, CloseLeavesExactlyTheGivenLengthOnALongerFile) {
  TempDir dir;
  writeBytes(dir.path() / "OLD.BIN", std::vector<std::uint8_t>(1000, 0x55));
  PosixFileSystem files(dir.path());
  auto file = files.create(0, "OLD.BIN");
  ASSERT_TRUE(file);
  const auto record = counting(256);
  EXPECT_EQ(file->writeRecord(0, record), WriteResult::Ok);
  EXPECT_EQ(file->writeRecord(1, record), WriteResult::Ok);
  EXPECT_EQ(file->close(300), WriteResult::Ok);

  auto expected = record;
  const auto secondRecordHead = counting(44);
  expected.insert(expected.end(), secondRecordHead.begin(), secondRecordHead.end());
  EXPECT_EQ(readBytes(dir.path() / "OLD.BIN"), expected);
}

// Opens the read-only RO.BIN of `dir`, reads it and tries to write it: 0 when the read gives
// its bytes and the write is refused, else the number of the step that went wrong.
int ReadButRefuseToWrite(const fs::path& dir) {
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

// The ordinary user that the tests run as root become where root would ignore a permission.
struct OtherUser {
  uid_t uid;
  gid_t gid;
};
OtherUser Nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  return {nobody != nullptr ? nobody->pw_uid : 65534, nobody != nullptr ? nobody->pw_gid : 65534};
}

// Runs `step` in a child process as `user` and gives its result (0-8), or 9 when the child
// could not become the user; -1 when it did not end normally.
int RunAs(OtherUser user, const std::function<int()>& step) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
      ::_exit(9);
    ::_exit(step());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(PosixFiles, AReadOnlyFileLoadsButRefusesToBeWritten) {
  TempDir dir;
  const fs::path path = dir.path() / "RO.BIN";
  writeBytes(path, counting(10));
  fs::permissions(path, fs::perms::owner_read);
  int outcome = 0;
  if (::geteuid() != 0) {
    outcome = ReadButRefuseToWrite(dir.path());
  } else {
    // Root writes any file, so the attempt runs as an ordinary user that owns the file.
    const OtherUser nobody = Nobody();
    ASSERT_EQ(::chown(dir.path().c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chown(path.c_str(), nobody.uid, nobody.gid), 0);
    outcome = RunAs(nobody, [&] { return ReadButRefuseToWrite(dir.path()); });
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
  ASSERT_EQ(::mkfifo((dir.path() / "PIPE.BIN").c_str(), 0600), 0);
  PosixFileSystem files(dir.path());
  EXPECT_FALSE(files.open(0, "DIR.BIN"));
  EXPECT_FALSE(files.open(0, "PIPE.BIN"));
  EXPECT_FALSE(files.create(0, "DIR.BIN"));
}

// ---- Saves replace the old file only when complete ------------------------------------------

// Saves 64 KiB in records of 256 bytes over `name`, as a save command does; the result of the
// close, or of the first write that failed.
WriteResult Save64K(PosixFileSystem& files, std::string_view name,
                    const std::vector<std::uint8_t>& image) {
  auto file = files.create(0, name);
  if (!file) return WriteResult::Failure;
  for (std::uint32_t record = 0; record < 256; ++record) {
    const auto result =
        file->writeRecord(record, std::span(image).subspan(std::size_t{record} * 256, 256));
    if (result != WriteResult::Ok) {
      file->discard();
      return result;
    }
  }
  return file->close(65536);
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A full disk, a failing drive or a flush that fails leaves the old file byte for byte, and
// nothing beside it.
TEST(PosixFiles, AFailedSaveLeavesTheOldFileAsItWas) {
  struct Case {
    std::string call;  // the system call that fails ...
    int nth;           // ... the n-th time
    int error;
    WriteResult result;
  };
  const Case cases[] = {
      {"write", 1, ENOSPC, WriteResult::DiskFull},   {"write", 200, ENOSPC, WriteResult::DiskFull},
      {"write", 256, EDQUOT, WriteResult::DiskFull}, {"write", 7, EIO, WriteResult::Failure},
      {"fsync", 1, EIO, WriteResult::Failure},       {"fsync", 1, ENOSPC, WriteResult::DiskFull},
      {"rename", 1, EIO, WriteResult::Failure},
  };
  const auto old = counting(70000, 7);
  const auto image = counting(65536, 100);
  for (const Case& c : cases) {
    TempDir dir;
    writeBytes(dir.path() / "OLD.BIN", old);
    int seen = 0;
    PosixFileSystem files(dir.path(), {}, [&](std::string_view call) {
      return call == c.call && ++seen == c.nth ? c.error : 0;
    });
    EXPECT_EQ(Save64K(files, "OLD.BIN", image), c.result) << c.call << " " << c.nth;
    EXPECT_EQ(readBytes(dir.path() / "OLD.BIN"), old) << c.call << " " << c.nth;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"OLD.BIN"}) << c.call << " " << c.nth;
  }
}

// The program killed in the middle of a save (power lost, kill -9) leaves the old file or, once
// the new one is complete, the new one: never a mix. The child process dies at the given call.
// Saves `image` over ROM.BIN of `dir` in a child process that dies at the n-th `call`; true
// when the child ended there or completed the save.
bool SaveCutOffAt(const fs::path& dir, const std::vector<std::uint8_t>& image,
                  const std::string& cutAt, int nth) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int seen = 0;
    PosixFileSystem files(dir, {}, [&](std::string_view call) {
      if (call == cutAt && ++seen == nth) _exit(0);
      return 0;
    });
    _exit(Save64K(files, "ROM.BIN", image) == WriteResult::Ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(PosixFiles, ASaveCutOffAnywhereLeavesTheOldOrTheNewFile) {
  struct Case {
    std::string call;
    int nth;
    bool newFile;
  };
  const Case cases[] = {{"write", 1, false},   {"write", 2, false}, {"write", 128, false},
                        {"write", 256, false}, {"fsync", 1, false}, {"rename", 1, false},
                        {"none", 0, true}};
  const auto old = counting(70000, 7);
  const auto image = counting(65536, 100);
  for (const Case& c : cases) {
    TempDir dir;
    writeBytes(dir.path() / "ROM.BIN", old);
    ASSERT_TRUE(SaveCutOffAt(dir.path(), image, c.call, c.nth)) << c.call << " " << c.nth;
    EXPECT_EQ(readBytes(dir.path() / "ROM.BIN"), c.newFile ? image : old) << c.call << " " << c.nth;
  }
}

// A file that its owner may write but not read is saved by rename like any other, keeping its
// bits; run as root, who reads any file, the save is made as an ordinary user.
int SaveWriteOnly(const fs::path& dir) {
  PosixFileSystem files(dir);
  if (Save64K(files, "WO.BIN", counting(65536)) != WriteResult::Ok) return 1;
  struct stat st {};
  if (::stat((dir / "WO.BIN").c_str(), &st) != 0 || (st.st_mode & 07777) != 0200) return 2;
  return 0;
}

TEST(PosixFiles, ASaveOfAFileThatMayOnlyBeWrittenKeepsItsBits) {
  TempDir dir;
  writeBytes(dir.path() / "WO.BIN", counting(10));
  ASSERT_EQ(::chmod((dir.path() / "WO.BIN").c_str(), 0200), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(SaveWriteOnly(dir.path()), 0) << "1 not saved, 2 other bits";
    return;
  }
  const OtherUser nobody = Nobody();
  for (const fs::path& p : {dir.path(), dir.path() / "WO.BIN"})
    ASSERT_EQ(::chown(p.c_str(), nobody.uid, nobody.gid), 0);
  EXPECT_EQ(RunAs(nobody, [&] { return SaveWriteOnly(dir.path()); }), 0)
      << "1 not saved, 2 other bits, 9 no user";
  EXPECT_EQ(readBytes(dir.path() / "WO.BIN"), counting(65536));
}

TEST(PosixFiles, ASaveKeepsThePermissionBitsOfTheOldFile) {
  TempDir dir;
  writeBytes(dir.path() / "KEEP.BIN", counting(10));
  fs::permissions(dir.path() / "KEEP.BIN",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  PosixFileSystem files(dir.path());
  ASSERT_EQ(Save64K(files, "keep.bin", counting(65536)), WriteResult::Ok);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"KEEP.BIN"})
      << "the file that a load of the name finds is the one replaced";
  EXPECT_EQ(fs::status(dir.path() / "KEEP.BIN").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(readBytes(dir.path() / "KEEP.BIN"), counting(65536));
}

// ---- Saves keep the file what it was -------------------------------------------------------

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A file with a second name is written in place: both names keep showing one file, which
// holds the new contents.
TEST(PosixFiles, ASaveKeepsTheHardLinksOfTheFile) {
  TempDir dir;
  writeBytes(dir.path() / "ROM.BIN", counting(70000, 7));
  fs::create_hard_link(dir.path() / "ROM.BIN", dir.path() / "TWIN.BIN");
  const ino_t inode = InodeOf(dir.path() / "ROM.BIN");
  PosixFileSystem files(dir.path());
  ASSERT_EQ(Save64K(files, "ROM.BIN", counting(65536, 100)), WriteResult::Ok);
  EXPECT_EQ(readBytes(dir.path() / "ROM.BIN"), counting(65536, 100));
  EXPECT_EQ(readBytes(dir.path() / "TWIN.BIN"), counting(65536, 100));
  EXPECT_EQ(fs::hard_link_count(dir.path() / "ROM.BIN"), 2u);
  EXPECT_EQ(InodeOf(dir.path() / "ROM.BIN"), inode);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"ROM.BIN", "TWIN.BIN"}));
}

// Saves ROM.BIN of `dir` (64 KiB over the 70000 bytes there): 0 when it is written in place
// with the new contents, else the number of the step that went wrong.
int SaveInPlace(const fs::path& dir) {
  const ino_t inode = InodeOf(dir / "ROM.BIN");
  PosixFileSystem files(dir);
  if (Save64K(files, "ROM.BIN", counting(65536, 100)) != WriteResult::Ok) return 1;
  if (readBytes(dir / "ROM.BIN") != counting(65536, 100)) return 2;
  if (InodeOf(dir / "ROM.BIN") != inode) return 3;
  if (Entries(dir) != std::vector<std::string>{"ROM.BIN"}) return 4;
  return 0;
}

// A writable file in a directory that takes no new file is overwritten in place. Root ignores
// the directory's permission bits, so the save then runs as an ordinary user.
TEST(PosixFiles, AWritableFileInADirectoryThatTakesNoNewFileIsSavedInPlace) {
  TempDir dir;
  const fs::path sub = dir.path() / "ro";
  fs::create_directory(sub);
  writeBytes(sub / "ROM.BIN", counting(70000, 7));
  int outcome = 0;
  if (::geteuid() != 0) {
    fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_exec);
    outcome = SaveInPlace(sub);
    fs::permissions(sub, fs::perms::owner_all);
  } else {
    const OtherUser nobody = Nobody();
    ASSERT_EQ(::chown(dir.path().c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chown(sub.c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chown((sub / "ROM.BIN").c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chmod(sub.c_str(), 0555), 0);
    outcome = RunAs(nobody, [&] { return SaveInPlace(sub); });
  }
  EXPECT_EQ(outcome, 0) << "1 not saved, 2 wrong bytes, 3 another file, 4 entries, 9 no user";
}

// Root saving a user's file keeps the user as its owner. A user saving a file of root's that
// all may write cannot give a new file root's name: the file is written in place.
TEST(PosixFiles, ASaveKeepsTheOwnerAndGroupOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const OtherUser nobody = Nobody();
  struct stat st {};

  TempDir byRoot;
  writeBytes(byRoot.path() / "ROM.BIN", counting(70000, 7));
  ASSERT_EQ(::chown((byRoot.path() / "ROM.BIN").c_str(), nobody.uid, nobody.gid), 0);
  PosixFileSystem files(byRoot.path());
  ASSERT_EQ(Save64K(files, "ROM.BIN", counting(65536, 100)), WriteResult::Ok);
  ASSERT_EQ(::stat((byRoot.path() / "ROM.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody.uid);
  EXPECT_EQ(st.st_gid, nobody.gid);
  EXPECT_EQ(readBytes(byRoot.path() / "ROM.BIN"), counting(65536, 100));

  TempDir byUser;
  writeBytes(byUser.path() / "ROM.BIN", counting(70000, 7));
  ASSERT_EQ(::chmod((byUser.path() / "ROM.BIN").c_str(), 0666), 0);
  ASSERT_EQ(::chown(byUser.path().c_str(), nobody.uid, nobody.gid), 0);
  EXPECT_EQ(RunAs(nobody, [&] { return SaveInPlace(byUser.path()); }), 0)
      << "1 not saved, 2 wrong bytes, 3 another file, 4 entries, 9 no user";
  ASSERT_EQ(::stat((byUser.path() / "ROM.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// A save in place holds what it writes until the file is closed. A failed write before the
// close, a full disk at the reservation, or a failure half-way through writing over the old
// contents leaves the old file as it was, and nothing beside it: the old contents go back from
// the copy kept meanwhile.
TEST(PosixFiles, ASaveInPlaceThatFailsLeavesTheOldFile) {
  struct Case {
    std::string call;
    int nth;
    int error;
    WriteResult result;
  };
  const Case cases[] = {
      {"write", 1, ENOSPC, WriteResult::DiskFull},
      {"write", 200, EDQUOT, WriteResult::DiskFull},
      {"write", 7, EIO, WriteResult::Failure},
      {"fallocate", 1, ENOSPC, WriteResult::DiskFull},
      {"overwrite", 1, ENOSPC, WriteResult::DiskFull},
      {"overwrite", 3, EIO, WriteResult::Failure},
      {"ftruncate", 1, EIO, WriteResult::Failure},
      {"fsync", 1, EIO, WriteResult::Failure},
  };
  const auto old = counting(70000, 7);
  const auto image = counting(65536, 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " " + std::to_string(c.nth));
    TempDir dir;
    writeBytes(dir.path() / "ROM.BIN", old);
    fs::create_hard_link(dir.path() / "ROM.BIN", dir.path() / "TWIN.BIN");
    int seen = 0;
    PosixFileSystem files(dir.path(), {}, [&](std::string_view call) {
      return call == c.call && ++seen == c.nth ? c.error : 0;
    });
    EXPECT_EQ(Save64K(files, "ROM.BIN", image), c.result);
    EXPECT_EQ(readBytes(dir.path() / "ROM.BIN"), old);
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"ROM.BIN", "TWIN.BIN"}));
  }
}

// Saves `image` over ROM.BIN of `dir` (the copy of old contents that the directory does not
// take going to `keep`) in a child process that is killed at the n-th `call` of the save;
// true when the child was killed there or completed the save.
bool SaveKilledAt(const fs::path& dir, const fs::path& keep, const std::vector<std::uint8_t>& image,
                  const std::string& killAt, int nth) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int seen = 0;
    PosixFileSystem files(
        dir, {},
        [&](std::string_view call) {
          if (call == killAt && ++seen == nth) ::kill(::getpid(), SIGKILL);
          return 0;
        },
        keep);
    _exit(Save64K(files, "ROM.BIN", image) == WriteResult::Ok ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
         (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The program killed while a save in place writes over the old contents: before the write,
// half-way through it, before the file is cut to its length or flushed. The copy of the old
// contents is then there, beside the file (or in the keep directory where the file's directory
// takes no new file), and the next start names the save that was cut off and the copy; either
// way the file's two names still name one file. Killed before the copy is complete, or after
// the save, the file holds the old or the new contents and nothing is found.
TEST(PosixFiles, ASaveInPlaceCutOffLeavesTheOldContentsWhereTheNextStartFindsThem) {
  struct Case {
    std::string call;
    int nth;
    bool kept;  // a copy of the old contents is left
  };
  const Case cases[] = {{"keep", 1, false},     {"overwrite", 1, true}, {"overwrite", 3, true},
                        {"ftruncate", 1, true}, {"fsync", 1, true},     {"none", 0, false}};
  const auto old = counting(70000, 7);
  const auto image = counting(65536, 100);
  for (const bool inKeepDirectory : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call + " " + std::to_string(c.nth) +
                   (inKeepDirectory ? ", in the keep directory" : ", beside the file"));
      TempDir top;
      const fs::path dir = top.path() / "roms";
      const fs::path keep = top.path() / "state";
      fs::create_directory(dir);
      writeBytes(dir / "ROM.BIN", old);
      fs::create_hard_link(dir / "ROM.BIN", dir / "TWIN.BIN");
      auto save = [&] { return SaveKilledAt(dir, keep, image, c.call, c.nth) ? 0 : 1; };
      if (!inKeepDirectory) {
        ASSERT_EQ(save(), 0);
      } else if (::geteuid() != 0) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        ASSERT_EQ(save(), 0);
        fs::permissions(dir, fs::perms::owner_all);
      } else {
        // Root writes any directory: the directory is one that nobody, who saves, cannot write.
        const OtherUser nobody = Nobody();
        for (const fs::path& p : {top.path(), dir, dir / "ROM.BIN"})
          ASSERT_EQ(::chown(p.c_str(), nobody.uid, nobody.gid), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        ASSERT_EQ(RunAs(nobody, save), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
      }
      const PosixFileSystem next(dir, {}, {}, keep);
      const std::vector<CutOffSave> found = next.cutOffSaves();
      EXPECT_EQ(fs::hard_link_count(dir / "ROM.BIN"), 2u);
      EXPECT_EQ(readBytes(dir / "TWIN.BIN"), readBytes(dir / "ROM.BIN"));
      if (!c.kept) {
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(readBytes(dir / "ROM.BIN"), c.call == "none" ? image : old);
        continue;
      }
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].file, fs::canonical(dir) / "ROM.BIN");
      EXPECT_EQ(found[0].copy.parent_path(),
                inKeepDirectory ? keep / fs::canonical(dir).relative_path() : fs::canonical(dir));
      EXPECT_EQ(found[0].copy.filename().string().rfind(
                    inKeepDirectory ? "ROM.BIN.kv5136-old-" : ".ROM.BIN.kv5136-old-", 0),
                0u)
          << found[0].copy;
      EXPECT_EQ(readBytes(found[0].copy), old);
    }
  }
}

// Where neither the file's directory nor the keep directory takes the copy of the old contents,
// the save goes ahead in place and says so beside the screen, or says how far it got when it
// fails half-way; one that fails before it writes anything says nothing more.
TEST(PosixFiles, ASaveInPlaceWithoutACopyOfTheOldContentsGoesAheadAndSaysSo) {
  struct Case {
    std::string call;  // fails the second time, after "keep"
    int nth;
    int error;
    WriteResult result;
    std::string note;  // what is told after the file's name
  };
  const Case cases[] = {
      {"none", 0, 0, WriteResult::Ok, " was written in place without a copy of its old contents: "},
      {"overwrite", 2, EIO, WriteResult::Failure,
       " failed half-way (Input/output error) and left the file as far as it got without a copy "
       "of its old contents: "},
      {"fallocate", 1, ENOSPC, WriteResult::DiskFull, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    writeBytes(dir.path() / "ROM.BIN", counting(70000, 7));
    fs::create_hard_link(dir.path() / "ROM.BIN", dir.path() / "TWIN.BIN");
    std::vector<std::string> notes;
    int seen = 0;
    PosixFileSystem files(
        dir.path(), {},
        [&](std::string_view call) {
          if (call == "keep") return EACCES;
          return call == c.call && ++seen == c.nth ? c.error : 0;
        },
        dir.path() / "state", [&](const std::string& note) { notes.push_back(note); });
    EXPECT_EQ(Save64K(files, "ROM.BIN", counting(65536, 100)), c.result);
    if (c.result == WriteResult::Ok) {
      EXPECT_EQ(readBytes(dir.path() / "TWIN.BIN"), counting(65536, 100));
    }
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_EQ(notes[0].rfind("the save of " + (fs::canonical(dir.path()) / "ROM.BIN").string() +
                                   c.note + dir.path().string() + ": Permission denied; ",
                               0),
                0u)
          << notes[0];
    }
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"ROM.BIN", "TWIN.BIN"}));
  }
}

// The access control list of a file, in its long text form; "" when it has none to give.
std::string AclOf(const fs::path& path) {
  const acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_text(acl, nullptr);
  std::string out = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return out;
}

std::string XattrOf(const fs::path& path, const char* name) {
  std::array<char, 64> value{};
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  return n < 0 ? std::string() : std::string(value.data(), static_cast<std::size_t>(n));
}

// Gives `path` a named user's entry (nobody may read and write) and a user attribute; false
// where the file system takes neither.
bool GiveAclAndXattr(const fs::path& path) {
  const acl_t acl = acl_from_text("u::rw-,u:nobody:rw-,g::r--,m::rw-,o::---");
  const bool set = acl != nullptr && acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  if (acl != nullptr) acl_free(acl);
  return set && ::setxattr(path.c_str(), "user.note", "keep", 4, 0) == 0;
}

// A save by rename gives the new file the old one's access control list and extended
// attributes, and the owning group keeps its own rights: the list's mask is not its to take.
// Where they cannot be copied, the save is made in place, which keeps them as they are.
TEST(PosixFiles, ASaveKeepsTheAclAndTheExtendedAttributesAndWidensNothing) {
  for (const std::string refused : {"", "xattrs", "acl"}) {
    SCOPED_TRACE(refused.empty() ? "copied" : refused + " refused");
    TempDir dir;
    const fs::path rom = dir.path() / "ROM.BIN";
    writeBytes(rom, counting(70000, 7));
    if (!GiveAclAndXattr(rom))
      GTEST_SKIP() << "the file system here takes no access control list or user attribute";
    struct stat before {};
    ASSERT_EQ(::stat(rom.c_str(), &before), 0);
    const std::string acl = AclOf(rom);
    PosixFileSystem files(dir.path(), {},
                          [&](std::string_view call) { return call == refused ? ENOTSUP : 0; });
    ASSERT_EQ(Save64K(files, "ROM.BIN", counting(65536, 100)), WriteResult::Ok);
    EXPECT_EQ(readBytes(rom), counting(65536, 100));
    struct stat after {};
    ASSERT_EQ(::stat(rom.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, !refused.empty()) << "renamed, or saved in place";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(AclOf(rom), acl);
    EXPECT_NE(acl.find("group::r--"), std::string::npos) << acl;
    EXPECT_EQ(XattrOf(rom, "user.note"), "keep");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"ROM.BIN"});
  }
}

// A save first removes what saves of the same file left beside it when their program was killed
// (a new file that never took the old one's place), and nothing else: not what a running
// program is writing, not another file's, not a kept copy of old contents.
TEST(PosixFiles, ASaveRemovesTheLeftoversOfProgramsThatNoLongerRun) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended);
  const std::string alive = std::to_string(::getppid());
  TempDir dir;
  writeBytes(dir.path() / "ROM.BIN", counting(10));
  for (const std::string& name :
       {".ROM.BIN.kv5136-" + dead + "-0", ".ROM.BIN.kv5136-" + dead + "-7",
        ".ROM.BIN.kv5136-" + alive + "-0", ".OTHER.BIN.kv5136-" + dead + "-0",
        ".ROM.BIN.kv5136-old-" + dead + "-0", std::string(".ROM.BIN.kv5136-x-0")})
    writeBytes(dir.path() / name, counting(5));
  PosixFileSystem files(dir.path());
  ASSERT_EQ(Save64K(files, "ROM.BIN", counting(65536, 100)), WriteResult::Ok);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{
                ".OTHER.BIN.kv5136-" + dead + "-0", ".ROM.BIN.kv5136-" + alive + "-0",
                ".ROM.BIN.kv5136-old-" + dead + "-0", ".ROM.BIN.kv5136-x-0", "ROM.BIN"}));
}

// The settings file is opened to be written over from its start: it keeps its length and the
// bytes after what is written, is written in place, and may only be read when it is read-only.
TEST(PosixFiles, AFileOpenedToWriteKeepsWhatIsNotWrittenOver) {
  TempDir dir;
  writeBytes(dir.path() / "DEFAULT.SYS", counting(40));
  fs::create_hard_link(dir.path() / "DEFAULT.SYS", dir.path() / "TWIN.SYS");
  PosixFileSystem files(dir.path());
  auto file = files.openToWrite(0, "default.sys");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 40u);
  const std::vector<std::uint8_t> block(18, 0xEE);
  ASSERT_EQ(file->writeRecord(0, block), WriteResult::Ok);
  EXPECT_EQ(readBytes(dir.path() / "DEFAULT.SYS"), counting(40)) << "written only at the close";
  auto expected = block;
  const auto tail = counting(22, 19);
  expected.insert(expected.end(), tail.begin(), tail.end());
  std::vector<std::uint8_t> record(64, 0xFF);
  EXPECT_EQ(file->readRecord(0, record), ReadResult::Partial) << "read as it will be";
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record.begin()));
  EXPECT_EQ(record[40], 0);
  ASSERT_EQ(file->close(18), WriteResult::Ok) << "a length below the old one cuts nothing";
  EXPECT_EQ(readBytes(dir.path() / "DEFAULT.SYS"), expected);
  EXPECT_EQ(readBytes(dir.path() / "TWIN.SYS"), expected);

  EXPECT_FALSE(files.openToWrite(0, "NONE.SYS"));
  writeBytes(dir.path() / "SHORT.SYS", counting(5));
  auto shorter = files.openToWrite(0, "SHORT.SYS");
  ASSERT_TRUE(shorter);
  ASSERT_EQ(shorter->writeRecord(0, block), WriteResult::Ok);
  ASSERT_EQ(shorter->close(18), WriteResult::Ok);
  EXPECT_EQ(readBytes(dir.path() / "SHORT.SYS"), block);
}

TEST(ReplaceFileContents, ReplacesOrReportsAndKeepsTheOldContents) {
  TempDir dir;
  writeBytes(dir.path() / "socket1.bin", counting(16));
  EXPECT_EQ(ReplaceFileContents(dir.path() / "socket1.bin", counting(8, 50)), 0);
  EXPECT_EQ(readBytes(dir.path() / "socket1.bin"), counting(8, 50));
  fs::create_directory(dir.path() / "dir");
  EXPECT_NE(ReplaceFileContents(dir.path() / "dir", counting(8)), 0);
  EXPECT_NE(ReplaceFileContents(dir.path() / "socket1.bin" / "x", counting(8)), 0)
      << "a state path that is a file";
  EXPECT_EQ(readBytes(dir.path() / "socket1.bin"), counting(8, 50));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"dir", "socket1.bin"}));
}

// ---- Names stay inside their drive ----------------------------------------------------------

// A symbolic link in a drive's directory is followed while it stays inside the directory; one
// that leads outside, at once or through other links, is a file that does not exist and cannot
// be created, and the file it points to is never read or written.
TEST(PosixFiles, LinksAreFollowedOnlyInsideTheDrive) {
  TempDir outer;
  const fs::path drive = outer.path() / "drive";
  fs::create_directories(drive / "SUB");
  writeBytes(outer.path() / "OUTSIDE.BIN", {9});
  writeBytes(drive / "SUB" / "INNER.BIN", {5});
  fs::create_symlink("SUB/INNER.BIN", drive / "IN.BIN");
  fs::create_symlink(drive / "SUB" / "INNER.BIN", drive / "ABS.BIN");
  fs::create_symlink("SUB/NEW.BIN", drive / "DANGLE.BIN");
  fs::create_symlink("../OUTSIDE.BIN", drive / "OUT.BIN");
  fs::create_symlink("OUT.BIN", drive / "VIAOUT.BIN");
  fs::create_symlink("../NOWHERE.BIN", drive / "LEAK.BIN");
  fs::create_symlink("LOOP2.BIN", drive / "LOOP1.BIN");
  fs::create_symlink("LOOP1.BIN", drive / "LOOP2.BIN");
  fs::create_directory_symlink(outer.path(), drive / "UP");
  fs::create_symlink("UP/OUTSIDE.BIN", drive / "THRUDIR.BIN");
  PosixFileSystem files(drive);

  struct Case {
    std::string name;
    int tag;  // the first byte a load reads; -1: not found and cannot be created
  };
  const Case cases[] = {{"IN.BIN", 5},     {"in.bin", 5},      {"ABS.BIN", 5},
                        {"OUT.BIN", -1},   {"VIAOUT.BIN", -1}, {"LEAK.BIN", -1},
                        {"LOOP1.BIN", -1}, {"THRUDIR.BIN", -1}};
  for (const Case& c : cases) {
    auto file = files.open(0, c.name);
    EXPECT_EQ(file ? tagOf(*file) : -1, c.tag) << c.name;
    if (file) file->closeUnchanged();
    auto created = files.create(0, c.name);
    EXPECT_EQ(created != nullptr, c.tag >= 0) << c.name;
    if (created) created->discard();
  }
  EXPECT_EQ(readBytes(outer.path() / "OUTSIDE.BIN"), std::vector<std::uint8_t>{9});
  EXPECT_FALSE(fs::exists(outer.path() / "NOWHERE.BIN"));

  // A save through a link inside writes the file it leads to; a dangling one creates it.
  ASSERT_EQ(Save64K(files, "IN.BIN", counting(65536)), WriteResult::Ok);
  EXPECT_EQ(readBytes(drive / "SUB" / "INNER.BIN"), counting(65536));
  EXPECT_TRUE(fs::is_symlink(drive / "IN.BIN"));
  ASSERT_EQ(Save64K(files, "DANGLE.BIN", counting(65536, 3)), WriteResult::Ok);
  EXPECT_EQ(readBytes(drive / "SUB" / "NEW.BIN"), counting(65536, 3));
}

}  // namespace
}  // namespace kv
