// Intel HEX and S-record files written by assemblers and programmers elsewhere, loaded in place
// through the L command: the plain ones load whole, files that start with a record type the
// program refuses (an extended linear address record, an S0 header) stop at it with nothing
// stored, and the same files without that first line load their data up to the record that
// stops them. The bytes are checked against the raw images that come with two of the files and
// against what srec_cat reads from each file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "buffer/hex_fixture.hpp"
#include "testkit/srecord_tools.hpp"

namespace kv {
namespace {

using test::BufferDifference;
using test::Bytes;
using test::Hex4;
using test::MessageAt23;
using test::TestMachine;

const std::filesystem::path kRealFiles = KV_REALFILES_DIR;
const std::string kDataError = "Data error or format mismatch";
const std::string kUnderflow = "Load address underflow";

Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Expect {
  Nothing,       // the load stores nothing
  RawImage,      // the bytes of `image` from buffer 0000 on, the rest untouched
  SrecCatsRead,  // what srec_cat reads from the file, moved down by the base
};

struct RealCase {
  std::string file;  // under the real files directory
  char format;
  std::uint16_t base;
  bool withoutFirstLine;  // load a copy without the file's first line (its header)
  std::string message;
  Expect expect;
  std::string image;  // for RawImage
};

const RealCase kCases[] = {
    // Intel HEX.
    {"hex/rc2014_r0000000.hex", 'I', 0, false, "", Expect::SrecCatsRead, ""},
    {"hex/rc2014_intsio.hex", 'I', 0, false, "", Expect::SrecCatsRead, ""},
    {"hex/rc2014_snake.hex", 'I', 0, false, "", Expect::RawImage, "bin/rc2014_snake.bin"},
    {"hex/rc2014_monitorload.hex", 'I', 0, false, "", Expect::SrecCatsRead, ""},
    {"hex/rc2014_msbasic32k.hex", 'I', 0, false, "", Expect::SrecCatsRead, ""},
    {"hex/rc2014_msbasic32k.hex", 'I', 0x0001, false, kUnderflow, Expect::Nothing, ""},
    // An extended linear address record first: refused before any data.
    {"hex/6809_combined.hex", 'I', 0, false, kDataError, Expect::Nothing, ""},
    {"hex/68k_minimon.hex", 'I', 0, false, kDataError, Expect::Nothing, ""},
    // Without it, all data loads; the minimon's start address record (type 05) then stops the
    // load, the combined ROM's last record reaches FFFF and ends it quietly.
    {"hex/6809_combined.hex", 'I', 0, true, "", Expect::SrecCatsRead, ""},
    {"hex/6809_combined.hex", 'I', 0xC000, true, "", Expect::SrecCatsRead, ""},
    {"hex/68k_minimon.hex", 'I', 0, true, kDataError, Expect::RawImage, "bin/68k_minimon.bin"},
    // S-records. Without an S0 header the plain S1 files load; their last records reach FFFF.
    {"srec/6809_assist09.s19", 'M', 0, false, "", Expect::SrecCatsRead, ""},
    {"srec/6809_assist09.s19", 'M', 0xF800, false, "", Expect::SrecCatsRead, ""},
    {"srec/6809_exbasrom.s19", 'M', 0, false, "", Expect::SrecCatsRead, ""},
    {"srec/6809_exbasrom.s19", 'M', 0xC000, false, kUnderflow, Expect::Nothing, ""},
    // Every S0 header is refused, the empty one of the Tiny BASIC file too.
    {"srec/68k_minimon.s19", 'M', 0, false, kDataError, Expect::Nothing, ""},
    {"srec/68k_tbi68k.s19", 'M', 0, false, kDataError, Expect::Nothing, ""},
    {"srec/68k_tutor13.s19", 'M', 0, false, kDataError, Expect::Nothing, ""},
    // Without the header: the minimon and Tiny BASIC end at S9 (Ctrl-Z behind it is not read),
    // TUTOR has no S9 and stops at its S5 count record.
    {"srec/68k_minimon.s19", 'M', 0, true, "", Expect::RawImage, "bin/68k_minimon.bin"},
    {"srec/68k_tbi68k.s19", 'M', 0, true, "", Expect::SrecCatsRead, ""},
    {"srec/68k_tutor13.s19", 'M', 0x8000, true, kDataError, Expect::SrecCatsRead, ""},
    // The wrong format for the file finds no record start and meets the end of the file.
    {"srec/6809_assist09.s19", 'I', 0, false, kDataError, Expect::Nothing, ""},
};

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kRealFiles))
      GTEST_SKIP() << "the real files are not at " << kRealFiles;
  }
};

TEST_F(RealFiles, EveryHexAndSRecordFileIsInTheTable) {
  std::set<std::string> covered;
  for (const RealCase& c : kCases) covered.insert(c.file);
  for (const char* dir : {"hex", "srec"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kRealFiles / dir)) {
      const std::string name = std::string(dir) + "/" + entry.path().filename().string();
      EXPECT_TRUE(covered.count(name)) << name << " has no case";
    }
  }
}

TEST_F(RealFiles, LoadAsTheRulesSay) {
  const std::string srecCat = test::FindTool("srec_cat");
  for (const RealCase& c : kCases) {
    SCOPED_TRACE(c.file + " as " + c.format + ", base " + Hex4(c.base) +
                 (c.withoutFirstLine ? ", without its first line" : ""));
    TestMachine t;
    const std::filesystem::path real = kRealFiles / c.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(real));
    if (c.withoutFirstLine) {
      const Bytes all = ReadAll(real);
      const std::string text(all.begin(), all.end());
      t.writeFile("REAL.TXT", text.substr(text.find('\n') + 1));
    } else {
      // A copy in the drive's directory: a link to the file where it lies would lead outside
      // the drive.
      std::filesystem::copy_file(real, t.dir.path() / "REAL.TXT");
    }

    DeviceBuffer expected;
    expected.fill(0xFF);
    switch (c.expect) {
      case Expect::Nothing:
        break;
      case Expect::RawImage: {
        const Bytes image = ReadAll(kRealFiles / c.image);
        ASSERT_FALSE(image.empty());
        std::copy(image.begin(), image.end(), expected.begin());
        break;
      }
      case Expect::SrecCatsRead: {
        if (srecCat.empty()) {
          ADD_FAILURE() << "srec_cat is not installed (Debian package srecord), so the bytes "
                           "cannot be checked";
          continue;
        }
        std::vector<std::string> args = {real.string(), c.format == 'I' ? "-intel" : "-motorola"};
        if (c.base != 0) {
          for (const char* a : {"-crop", "0", "0x10000", "-offset"}) args.push_back(a);
          args.push_back("-" + test::Number(c.base));
        }
        for (const char* a : {"-crop", "0", "0x10000", "-fill", "0xFF", "0", "0x10000", "-o"})
          args.push_back(a);
        args.push_back((t.dir.path() / "REF.BIN").string());
        args.push_back("-binary");
        const test::ToolRun run = test::RunTool(t.dir.path(), srecCat, args);
        ASSERT_EQ(run.status, 0) << run.output;
        const Bytes ref = t.readFile("REF.BIN");
        ASSERT_EQ(ref.size(), expected.size());
        std::copy(ref.begin(), ref.end(), expected.begin());
        break;
      }
    }

    t.m().deviceBuffer.fill(0xFF);
    t.type(std::string(1, c.format) + "\r" + Hex4(c.base) + "\rREAL.TXT\r");
    ASSERT_FALSE(t.run(LoadFileCommand).has_value()) << t.picture();
    EXPECT_EQ(BufferDifference(t.m().deviceBuffer, expected), "");
    EXPECT_EQ(MessageAt23(t), c.message);
    EXPECT_FALSE(t.m().file.fcb.handle);
  }
}

}  // namespace
}  // namespace kv
