// JEDEC files from elsewhere — read-outs of other programmers and files of PAL design tools in
// several dialects — loaded in place through the L command. Each loads, or stops with its
// message, exactly as the reader's rules say; where a file loads, its fuses are checked against
// what jedutil (Debian package mame-tools) reads from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pal/pal_fixture.hpp"
#include "testkit/srecord_tools.hpp"

namespace kv {
namespace {

using namespace test::type;

using test::EnterPal;
using test::MessageOn;
using test::TestMachine;

const std::filesystem::path kJedecFiles = std::filesystem::path(KV_REALFILES_DIR) / "jed";

const std::string kUnrecognised = "Type number is unrecognized, remains unchanged.";
const std::string kQF = "QF field error  !!";
const std::string kC = "C field error  !!";
const std::string kL = "L field error  !!";

struct RealJedec {
  std::string file;   // under jed/
  std::uint8_t type;  // current before the load; no header here names another type
  std::string row23;
  std::string row24;
  bool loads;  // read to its ETX: the fuses must be jedutil's
};

const RealJedec kCases[] = {
    // A "*" right after the STX ends the header; the QF field goes on across a line end.
    {"pal16l8_arcadia_scpa.jed", k16L8, "", kQF, false},
    // The device name carries its speed grades: seven characters and more.
    {"pal16l8_jedisasm_j102u14.jed", k16L8, kUnrecognised, "", true},
    // The universal programmer names the device without "PAL".
    {"pal16l8_sun360_1567-01.jed", k16L8, kUnrecognised, "", true},
    {"pal16l8_sun360_1567-01.jed", k10H8, kUnrecognised, kL, false},  // 320 fuses only
    {"pal16l8_sun360_1590-01.jed", k16L8, kUnrecognised, "", true},
    {"pal16r4_sun360_1564-02.jed", k16R4, kUnrecognised, "", true},
    {"pal16r6_sun360_1580-01.jed", k16R6, kUnrecognised, "", true},
    {"pal16r8_sun360_1594-01.jed", k16R8, kUnrecognised, "", true},
    {"pal20l8_sun360_1581-01.jed", k20L8, kUnrecognised, "", true},
    {"pal20r4_sun360_1587-01.jed", k20R4, kUnrecognised, "", true},
    {"pal20r6_sun360_1588-01.jed", k20R6, kUnrecognised, "", true},
    {"pal20x10_sun360_1595-01.jed", k20X10, kUnrecognised, "", true},
    // An equation compiler's file: the name is found, its L field has digits on many lines.
    {"pal16l8_sun360_decode3.jed", k16L8, "", "", true},
    // A PAL8L14, which this programmer does not serve: its 224 fuses fit into a 16L8's.
    {"pal8l14_arcadia_argh_u3.jed", k16L8, kUnrecognised, "", true},
    // A C field of three digits.
    {"pal8l14_sun360_1589-01.jed", k16L8, kUnrecognised, kC, false},
    // GAL files: the QF field ends with a blank and a line end (and 2194 is past 2048).
    {"gal/gal16v8_arcadia_arc2mb.jed", k16L8, kUnrecognised, kQF, false},
    {"gal/gal16v8_jtcores_054253.jed", k16L8, kUnrecognised, kQF, false},
    {"gal/gal16v8_paldump_s16v_u21.jed", k16L8, kUnrecognised, kQF, false},
};

class RealJedecFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kJedecFiles))
      GTEST_SKIP() << "the real JEDEC files are not at " << kJedecFiles;
  }
};

TEST_F(RealJedecFiles, EveryFileIsInTheTable) {
  std::set<std::string> covered;
  for (const RealJedec& c : kCases) covered.insert(c.file);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kJedecFiles)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), kJedecFiles).string();
    EXPECT_TRUE(covered.count(name)) << name << " has no case";
  }
}

TEST_F(RealJedecFiles, LoadOrStopAsTheRulesSay) {
  const std::string jedutil = test::FindTool("jedutil");
  if (jedutil.empty())
    std::printf("[ NOTE ] jedutil is not installed: the fuses of the real files are not checked\n");
  for (const RealJedec& c : kCases) {
    SCOPED_TRACE(c.file + " on type " + std::to_string(c.type));
    const std::filesystem::path real = kJedecFiles / c.file;
    ASSERT_TRUE(std::filesystem::is_regular_file(real));
    TestMachine t;
    EnterPal(t, c.type);
    // A copy in the drive's directory: a link to where the file lies would lead outside it.
    std::filesystem::copy_file(real, t.dir.path() / "REAL.JED");
    ASSERT_TRUE(test::PalLoad(t, 'J', "REAL.JED")) << t.picture();
    EXPECT_EQ(MessageOn(t, 23), c.row23);
    EXPECT_EQ(MessageOn(t, 24), c.row24);
    EXPECT_EQ(t.m().settings.PalType, c.type);
    EXPECT_FALSE(t.m().file.fcb.handle);
    if (!c.loads || jedutil.empty()) continue;

    // jedutil's reading: the fuse count, then the fuses least significant bit first.
    const std::string dir = t.dir.path().string();
    const test::ToolRun run =
        test::RunTool(t.dir.path(), jedutil, {"-convert", real.string(), dir + "/REF.BIN"});
    ASSERT_EQ(run.status, 0) << run.output;
    const test::Bytes ref = t.readFile("REF.BIN");
    ASSERT_GE(ref.size(), 4u);
    const std::size_t count = std::size_t{ref[0]} << 24 | ref[1] << 16 | ref[2] << 8 | ref[3];
    const std::vector<bool> ours = test::RealFuses(t.m());
    std::size_t differing = 0;
    for (std::size_t n = 0; n < ours.size(); ++n) {
      const bool theirs = n < count && 4 + n / 8 < ref.size() && (ref[4 + n / 8] >> n % 8 & 1);
      differing += ours[n] != theirs;
    }
    EXPECT_EQ(differing, 0u) << "of " << ours.size() << " real fuses; jedutil read " << count;
  }
}

}  // namespace
}  // namespace kv
