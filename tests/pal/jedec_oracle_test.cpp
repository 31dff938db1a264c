// JEDEC files against an independent reader and writer: jedutil from MAME's tools (Debian
// package mame-tools). Every file written here for a random map must read in jedutil to
// exactly the type's real fuses in JEDEC order, with the same fuse checksum that jedutil
// computes; and a file that jedutil writes from random fuses must load here to the same map.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pal/pal_fixture.hpp"
#include "testkit/srecord_tools.hpp"

namespace kv {
namespace {

using test::Bytes;
using test::EnterPal;
using test::MapDifference;
using test::MessageOn;
using test::TestMachine;
using test::Text;

// jedutil's binary form: the fuse count, 4 bytes big-endian, then the fuses least significant
// bit first.
Bytes FuseBinary(const std::vector<bool>& fuses) {
  const auto n = static_cast<std::uint32_t>(fuses.size());
  Bytes bin = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  bin.resize(4 + (n + 7) / 8);
  for (std::size_t k = 0; k < n; ++k)
    if (fuses[k]) bin[4 + k / 8] |= static_cast<std::uint8_t>(1 << k % 8);
  return bin;
}

// The four digits of a file's C field.
std::string CField(const std::string& jed) {
  for (std::size_t at = jed.find("\nC"); at != std::string::npos; at = jed.find("\nC", at + 1))
    if (jed.size() > at + 6 && jed[at + 6] == '*') return jed.substr(at + 2, 4);
  return "none";
}

class Jedutil : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = test::FindTool("jedutil");
    if (tool_.empty())
      GTEST_SKIP() << "jedutil is not installed (Debian package mame-tools, installed by "
                      "scripts/install-deps.sh): the JEDEC files are not checked against it";
  }
  std::string tool_;
};

// Types 20-23 have no JEDEC fuses and are left out.
bool HasFuses(std::uint8_t type) {
  return type < 20 || type > 23;
}

TEST_F(Jedutil, ReadsOurFilesAsOurRealFuses) {
  std::mt19937 random(20);
  for (std::uint8_t type = 1; type <= 41; ++type) {
    if (!HasFuses(type)) continue;
    SCOPED_TRACE("type " + std::to_string(type));
    TestMachine t;
    EnterPal(t, type);
    test::RandomMap(t.m(), random);
    ASSERT_TRUE(test::PalSave(t, 'J', "OUT.JED"));
    const std::vector<bool> fuses = test::RealFuses(t.m());
    const std::string dir = t.dir.path().string();
    const test::ToolRun run = test::RunTool(
        t.dir.path(), tool_,
        {"-convert", dir + "/OUT.JED", dir + "/OUT.BIN", std::to_string(fuses.size())});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(t.readFile("OUT.BIN"), FuseBinary(fuses));

    // jedutil's own file of the same fuses carries our fuse checksum.
    t.writeFile("REF.BIN", FuseBinary(fuses));
    const test::ToolRun back =
        test::RunTool(t.dir.path(), tool_, {"-convert", dir + "/REF.BIN", dir + "/REF.JED"});
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(CField(Text(t.readFile("OUT.JED"))), CField(Text(t.readFile("REF.JED"))));
  }
}

TEST_F(Jedutil, ItsFilesLoadToTheSameFuses) {
  std::mt19937 random(21);
  for (std::uint8_t type = 1; type <= 41; ++type) {
    if (!HasFuses(type)) continue;
    SCOPED_TRACE("type " + std::to_string(type));
    TestMachine t;
    EnterPal(t, type);
    test::RandomMap(t.m(), random);
    const PatternMemory want = t.m().patternMemory;
    t.writeFile("REF.BIN", FuseBinary(test::RealFuses(t.m())));
    const std::string dir = t.dir.path().string();
    const test::ToolRun run =
        test::RunTool(t.dir.path(), tool_, {"-convert", dir + "/REF.BIN", dir + "/IN.JED"});
    ASSERT_EQ(run.status, 0) << run.output;

    t.m().patternMemory.fill(0x11);
    ASSERT_TRUE(test::PalLoad(t, 'J', "IN.JED"));
    // Its header names no device.
    EXPECT_EQ(MessageOn(t, 23), "Type number is unrecognized, remains unchanged.");
    EXPECT_EQ(MessageOn(t, 24), "") << "its C field checks out";
    EXPECT_EQ(t.m().settings.PalType, type);
    // Its F1 fills the bytes behind a 20-pin map too: they belong to no fuse.
    EXPECT_EQ(MapDifference(t.m().patternMemory, want, t.m().geometry.patternBytes), "");
  }
}

}  // namespace
}  // namespace kv
