// The program as a user installs it: `cmake --install` and the Debian package that cpack makes
// hold the program in bin/, the compressed manual page in share/man/man1/ and the documents
// and the copyright file in share/doc/kv5136/, and the installed program runs from there. The
// package adds its changelog and lintian overrides, and passes lintian.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = KV_BUILD_DIR;
const std::string kSourceDir = KV_SOURCE_DIR;

// What an installation puts under its prefix, relative to it.
void ExpectInstalledFiles(const fs::path& prefix) {
  for (const char* file :
       {"share/man/man1/kv5136.1.gz", "share/doc/kv5136/README.md", "share/doc/kv5136/simulator.md",
        "share/doc/kv5136/files.md", "share/doc/kv5136/benchmarks.md",
        "share/doc/kv5136/adding-a-file-format.md", "share/doc/kv5136/copyright"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  EXPECT_FALSE(fs::exists(prefix / "share/man/man1/kv5136.1"));
}

// What only the Debian package holds.
const char* const kDebianFiles[] = {"share/doc/kv5136/changelog.Debian.gz",
                                    "share/lintian/overrides/kv5136"};

TEST(Install, PutsTheProgramItsManualAndDocumentsUnderThePrefix) {
  TempDir root;
  const CommandResult install = RunShell("cmake --install " + ShellQuote(kBuildDir) + " --prefix " +
                                         ShellQuote(root.path().string()));
  ASSERT_EQ(install.status, 0) << install.output;
  ExpectInstalledFiles(root.path());
  for (const char* file : kDebianFiles) EXPECT_FALSE(fs::exists(root.path() / file)) << file;
  const CommandResult version =
      RunShell(ShellQuote((root.path() / "bin/kv5136").string()) + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output.rfind("kv5136 ", 0), 0u) << version.output;
  // The manual page reads as it was written, and the manual's SEE ALSO names the documents
  // installed beside it.
  const CommandResult page =
      RunShell("gzip -dc " + ShellQuote((root.path() / "share/man/man1/kv5136.1.gz").string()) +
               " | cmp - " + ShellQuote(kSourceDir + "/docs/kv5136.1"));
  EXPECT_EQ(page.status, 0) << page.output;
}

// Packs the build as it stands into `dir` (the build is complete when the tests run: cpack
// builds nothing) and returns the package, or an empty path with `output` telling why.
fs::path PackInto(const fs::path& dir, std::string& output) {
  const CommandResult pack = RunShell("cd " + ShellQuote(kBuildDir) +
                                      " && cpack -G DEB -D CMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON" +
                                      " -B " + ShellQuote(dir.string()));
  output = pack.output;
  if (pack.status != 0) return {};
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".deb") return entry.path();
  return {};
}

bool HavePackageTools() {
  return HaveProgram("cpack") && HaveProgram("dpkg-deb") && HaveProgram("dpkg-shlibdeps");
}

TEST(DebianPackage, InstallsIntoAScratchRootAndRunsFromThere) {
  if (!HavePackageTools())
    GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
  TempDir work;
  std::string packed;
  const fs::path deb = PackInto(work.path(), packed);
  ASSERT_FALSE(deb.empty()) << packed;

  const CommandResult fields = RunShell("dpkg-deb --field " + ShellQuote(deb.string()) +
                                        " Package Version Depends Maintainer");
  ASSERT_EQ(fields.status, 0) << fields.output;
  EXPECT_NE(fields.output.find("Package: kv5136"), std::string::npos) << fields.output;
  EXPECT_NE(fields.output.find("Version: " KV_VERSION), std::string::npos) << fields.output;
  // Beyond the C and C++ libraries: the terminal library, and the libraries that copy a file's
  // access control list and extended attributes.
  for (const char* library : {"libncursesw6", "libacl1", "libattr1"})
    EXPECT_NE(fields.output.find(library), std::string::npos) << library << ": " << fields.output;
  EXPECT_NE(fields.output.find("libc6"), std::string::npos) << fields.output;

  // The changelog's latest entry is the package's version.
  std::smatch version;
  ASSERT_TRUE(std::regex_search(fields.output, version, std::regex("Version: (\\S+)")));
  const CommandResult changelog =
      RunShell("head -n 1 " + ShellQuote(kSourceDir + "/packaging/changelog"));
  EXPECT_EQ(changelog.output.rfind("kv5136 (" + version[1].str() + ") ", 0), 0u)
      << changelog.output << "is not the entry of version " << version[1];

  const fs::path root = work.path() / "root";
  const CommandResult unpack =
      RunShell("dpkg -x " + ShellQuote(deb.string()) + " " + ShellQuote(root.string()));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  ExpectInstalledFiles(root / "usr");
  for (const char* file : kDebianFiles)
    EXPECT_TRUE(fs::is_regular_file(root / "usr" / file)) << file;
  const CommandResult copyright =
      RunShell("cmp " + ShellQuote((root / "usr/share/doc/kv5136/copyright").string()) + " " +
               ShellQuote(kSourceDir + "/packaging/copyright"));
  EXPECT_EQ(copyright.status, 0) << copyright.output;
  const CommandResult run = RunShell(ShellQuote((root / "usr/bin/kv5136").string()) + " --version");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.rfind("kv5136 " KV_VERSION "\n", 0), 0u) << run.output;
  // Stripped as Debian strips: no symbols, and not the compilers' .comment either.
  if (HaveProgram("readelf")) {
    const CommandResult sections =
        RunShell("readelf -S -W " + ShellQuote((root / "usr/bin/kv5136").string()));
    ASSERT_EQ(sections.status, 0) << sections.output;
    EXPECT_EQ(sections.output.find(" .comment "), std::string::npos) << sections.output;
    EXPECT_EQ(sections.output.find(" .symtab "), std::string::npos) << sections.output;
  }
}

// The changelog's latest entry is signed by whoever the build names as the maintainer, as the
// package's Maintainer field is: a build configured for another maintainer packs a changelog
// signed by them, the rest of it as written.
TEST(DebianPackage, TheChangelogIsSignedByTheMaintainerOfTheBuild) {
  TempDir build;
  const std::string maintainer = "Jane Doe <jane@example.net>";
  const CommandResult made =
      RunShell("cmake -S " + ShellQuote(kSourceDir) + " -B " + ShellQuote(build.path().string()) +
               " -DBUILD_TESTING=OFF -DKV_HARDENING=OFF " +
               ShellQuote("-DKV_DEB_MAINTAINER=" + maintainer) + " && cmake --build " +
               ShellQuote(build.path().string()) + " --target kv5136_compressed_docs");
  ASSERT_EQ(made.status, 0) << made.output;
  const CommandResult packed =
      RunShell("gzip -dc " + ShellQuote((build.path() / "changelog.Debian.gz").string()));
  const CommandResult written = RunShell("cat " + ShellQuote(kSourceDir + "/packaging/changelog"));
  ASSERT_EQ(packed.status, 0) << packed.output;
  const std::regex signature("\n -- [^\n]*>  ");
  std::smatch signed_;
  ASSERT_TRUE(std::regex_search(packed.output, signed_, signature)) << packed.output;
  EXPECT_EQ(signed_.str(), "\n -- " + maintainer + "  ") << packed.output;
  EXPECT_EQ(std::regex_replace(packed.output, signature, "\n -- SIGNED  "),
            std::regex_replace(written.output, signature, "\n -- SIGNED  "));
}

// lintian, Debian's package checker, finds nothing at any level, the informational and the
// pedantic tags too (the one tag the package overrides, for a package that closes no bug of
// the archive, is not shown). In a build with the hardening flags (an optimised build with
// dpkg-buildflags, as scripts/test.sh's Release build is) that takes in its hardening checks:
// fortify functions, bindnow, relro, PIE. An optimised build may keep the first 16 bytes of a
// text as a block of their own, which lintian reads as words: a block that ends inside a word it
// takes for a misspelling (": the header nam") is mended by building that text another way.
TEST(DebianPackage, LintianFindsNothingEvenPedantic) {
  if (!HavePackageTools())
    GTEST_SKIP() << "cpack, dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
  if (!HaveProgram("lintian"))
    GTEST_SKIP() << "lintian is not installed (scripts/install-deps.sh --test installs it)";
  TempDir work;
  std::string packed;
  const fs::path deb = PackInto(work.path(), packed);
  ASSERT_FALSE(deb.empty()) << packed;

  const CommandResult lint =
      RunShell("lintian --info --display-info --pedantic " + ShellQuote(deb.string()));
  std::istringstream lines(lint.output);
  std::string findings;
  static const std::regex tag("[EWIPX]: kv5136[ :].*");
  for (std::string line; std::getline(lines, line);) {
    bool finding = std::regex_match(line, tag);
#ifndef KV_HARDENED
    // Without the flags (dpkg-dev missing at configure time) the hardening is not this build's.
    finding = finding && line.find(" hardening-") == std::string::npos;
#elif defined(__clang__)
    // clang 14 leaves glibc's printf family unfortified, whatever the flags: g++ builds the
    // package.
    finding = finding && line.find(" hardening-no-fortify-functions") == std::string::npos;
#endif
    if (finding) findings += line + "\n";
  }
  EXPECT_EQ(findings, "") << lint.output;
  EXPECT_NE(lint.status, 2) << lint.output;  // lintian itself could not run
}

}  // namespace
}  // namespace kv::test
