// The files the program makes, as the user's umask asks: a save, DEFAULT.SYS, the trace and a
// printer file come out as `touch` would make them (0666 less the umask), and a save over a
// file keeps that file's bits. The built program runs a batch in a shell with the umask set.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(NewFiles, AreMadeAsTheUmaskAsksAndASaveOverAFileKeepsItsMode) {
  for (const mode_t umask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(umask));
    SCOPED_TRACE(std::string("umask ") + mask);
    TempDir dir;
    std::ofstream(dir.path() / "OLD.BIN") << "old";
    ASSERT_EQ(::chmod((dir.path() / "OLD.BIN").c_str(), 0640), 0);
    const CommandResult ran =
        RunShell("cd " + ShellQuote(dir.path().string()) + " && umask " + mask + " && " +
                 ShellQuote(KV_BINARY_PATH) +
                 " --com1 sim --trace trace.txt --printer print.prn --batch R 'S B 0 10 NEW.BIN'"
                 " 'S B 0 10 OLD.BIN' 'P 0 F' I");
    ASSERT_EQ(ran.status, 0) << ran.output;
    const mode_t made = 0666 & ~umask;
    for (const char* name : {"NEW.BIN", "DEFAULT.SYS", "trace.txt", "print.prn"})
      EXPECT_EQ(ModeOf(dir.path() / name), made)
          << name << " is " << std::oct << ModeOf(dir.path() / name);
    EXPECT_EQ(ModeOf(dir.path() / "OLD.BIN"), 0640u) << std::oct << ModeOf(dir.path() / "OLD.BIN");
    EXPECT_EQ(fs::file_size(dir.path() / "OLD.BIN"), 16u);
  }
}

}  // namespace
}  // namespace kv::test
