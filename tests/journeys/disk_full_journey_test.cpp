// A save onto a full disk, in a real terminal: the program says "Disk full !!", the file that was
// there keeps its old contents (written beside and renamed, or in place), and the buffer is
// unchanged (a save to another drive gives exactly what was loaded). The full disk is a small tmpfs
// in a mount namespace of the program's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "journeys/journey.hpp"
#include "support/process.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// A 64 KiB tmpfs on ./disk holding the files of ./seed, HARD.BIN with a second name TWIN.BIN,
// filled up to the last byte; the program runs in it with drive B: outside; afterwards ROM.BIN
// and HARD.BIN are copied out to ./after, and ./after/linked tells that the two names of
// HARD.BIN still name one file.
constexpr const char* kFullDisk =
    "unshare -m sh -c '"
    "mount -t tmpfs -o size=64k kv5136 disk && cp seed/* disk/ && ln disk/HARD.BIN disk/TWIN.BIN &&"
    " { dd if=/dev/zero of=disk/FILL bs=1024 2>/dev/null; true; } && cd disk &&"
    " \"$@\"; status=$?; cp ROM.BIN HARD.BIN ../after/;"
    " if [ HARD.BIN -ef TWIN.BIN ]; then touch ../after/linked; fi; exit $status' sh \"$@\"";

TEST(DiskFullJourney, SaveOntoAFullDiskKeepsTheOldFileAndTheBuffer) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  for (const char* sub : {"disk", "seed", "after", "room"}) fs::create_directory(dir.path() / sub);
  const CommandResult probe =
      RunShell("cd " + ShellQuote(dir.path().string()) +
               " && unshare -m sh -c 'mount -t tmpfs -o size=64k kv5136 disk'");
  if (probe.status != 0)
    GTEST_SKIP() << "no mount namespace with a tmpfs here (unshare -m): " << probe.output;

  const std::vector<std::uint8_t> old = RandomBytes(0x4000, 1);
  const std::vector<std::uint8_t> fresh = RandomBytes(0x8000, 2);
  WriteBytes(dir.path() / "seed/ROM.BIN", old);
  WriteBytes(dir.path() / "seed/NEW.BIN", fresh);
  WriteBytes(dir.path() / "seed/HARD.BIN", old);

  TmuxSession s(dir.path(), {"--com1", "sim", "--drive", "B=" + (dir.path() / "room").string()},
                kFullDisk);
  ASSERT_TRUE(PastBanner(s));

  auto fileCommand = [&s](char command, const std::string& address, const std::string& length,
                          const std::string& name) {
    ASSERT_TRUE(s.command(command));
    ASSERT_TRUE(s.waitFor("SELECT DATA FORMAT:"));
    ASSERT_TRUE(s.typeEchoed("SELECT DATA FORMAT: ", "B"));
    s.key("Enter");
    ASSERT_TRUE(s.typeEchoed("BUFFER ADDRESS :", address));
    s.key("Enter");
    if (!length.empty()) {
      ASSERT_TRUE(s.typeEchoed("LENGTH :", length));
      s.key("Enter");
    }
    ASSERT_TRUE(s.typeEchoed("FILE NAME :", name));
    s.key("Enter");
    ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  };

  fileCommand('L', "0", "", "NEW.BIN");
  EXPECT_EQ(s.row(23), "");
  fileCommand('S', "0", "8000", "ROM.BIN");
  EXPECT_TRUE(s.waitForRow(23, "                    Disk full !!"));
  // A file with two names is written in place: the full disk shows before anything of it is
  // overwritten.
  fileCommand('S', "0", "8000", "HARD.BIN");
  EXPECT_TRUE(s.waitForRow(23, "                    Disk full !!"));
  fileCommand('S', "0", "8000", "B:AGAIN.BIN");
  EXPECT_EQ(s.row(23), "");

  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_TRUE(ReadBytes(dir.path() / "after/ROM.BIN") == old) << "the old file was changed";
  EXPECT_TRUE(ReadBytes(dir.path() / "after/HARD.BIN") == old) << "the linked file was changed";
  EXPECT_TRUE(fs::exists(dir.path() / "after/linked")) << "the link was lost";
  EXPECT_TRUE(ReadBytes(dir.path() / "room/AGAIN.BIN") == fresh) << "the buffer was changed";
}

}  // namespace
}  // namespace kv::test
