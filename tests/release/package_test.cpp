// The program as a user installs it: `cmake --install` and the Debian package that cpack makes
// hold the program in bin/ and the manual page in share/man/man1/, and the installed program
// runs from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = KV_BUILD_DIR;

TEST(Install, PutsTheProgramAndItsManualUnderThePrefix) {
  TempDir root;
  const CommandResult install = RunShell("cmake --install " + ShellQuote(kBuildDir) + " --prefix " +
                                         ShellQuote(root.path().string()));
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(fs::is_regular_file(root.path() / "share/man/man1/kv5136.1"));
  const CommandResult version =
      RunShell(ShellQuote((root.path() / "bin/kv5136").string()) + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output.rfind("kv5136 ", 0), 0u) << version.output;
}

TEST(DebianPackage, InstallsIntoAScratchRootAndRunsFromThere) {
  if (!HaveProgram("cpack") || !HaveProgram("dpkg-deb") || !HaveProgram("dpkg-shlibdeps"))
    GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
  TempDir work;
  // The build is complete when the tests run: cpack packs it as it stands and builds nothing.
  const CommandResult pack = RunShell("cd " + ShellQuote(kBuildDir) +
                                      " && cpack -G DEB -D CMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON" +
                                      " -B " + ShellQuote(work.path().string()));
  ASSERT_EQ(pack.status, 0) << pack.output;

  fs::path deb;
  for (const auto& entry : fs::directory_iterator(work.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << pack.output;

  const CommandResult fields =
      RunShell("dpkg-deb --field " + ShellQuote(deb.string()) + " Package Version Depends");
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_NE(fields.output.find("Package: kv5136"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("Version: " KV_VERSION), std::string::npos) << fields.output;
  // The terminal library is the one run-time dependency beyond the C and C++ libraries.
  EXPECT_NE(fields.output.find("libncursesw6"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("libc6"), std::string::npos) << fields.output;

  const fs::path root = work.path() / "root";
  const CommandResult unpack =
      RunShell("dpkg -x " + ShellQuote(deb.string()) + " " + ShellQuote(root.string()));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/man/man1/kv5136.1"));
  const CommandResult version =
      RunShell(ShellQuote((root / "usr/bin/kv5136").string()) + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output.rfind("kv5136 " KV_VERSION "\n", 0), 0u) << version.output;
}

}  // namespace
}  // namespace kv::test
