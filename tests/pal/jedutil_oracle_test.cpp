// The fuse numbering and checksum against an outside reference, jedutil of the mame-tools
// package, which knows the PAL types from their data sheets. Our real fuses, in JEDEC fuse
// order, go to jedutil as a fuse list ("-convert x.bin x.jed": a 4-byte big-endian fuse count,
// then the fuses packed least significant bit first); the C field it writes must be our fuse
// checksum, and "-view" must accept our fuse count for every type it knows.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "catalogue/pal_catalogue.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "support/test_machine.hpp"
#include "testkit/srecord_tools.hpp"

namespace kv {
namespace {

using test::FindTool;
using test::RunTool;
using test::TempDir;
using test::ToolRun;

// The programmable-polarity types: jedutil counts 8 polarity fuses beyond the 2,048 array fuses
// that our map holds, so it refuses our count of 2,048 for them.
const std::set<std::string> kPolarityFuseTypes = {"16P8", "16RP8", "16RP6", "16RP4"};

class JedutilOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    jedutil_ = FindTool("jedutil");
    if (jedutil_.empty())
      GTEST_SKIP() << "jedutil is not installed (Debian package mame-tools; "
                      "scripts/install-deps.sh installs it)";
    const ToolRun list = RunTool(dir_.path(), jedutil_, {"-viewlist"});
    ASSERT_EQ(list.status, 0) << list.output;
    std::size_t at = 0;
    while (at < list.output.size()) {
      std::size_t end = list.output.find('\n', at);
      if (end == std::string::npos) end = list.output.size();
      std::string name = list.output.substr(at, end - at);
      while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
      known_.insert(name);
      at = end + 1;
    }
  }

  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  // Writes the real fuses of `map`, in JEDEC fuse order, as jedutil's fuse list.
  void WriteFuseList(const PalGeometry& g, const PatternMemory& map, const std::string& name) {
    const auto count = static_cast<std::uint32_t>(JedecFuseCount(g));
    std::vector<char> bytes = {static_cast<char>(count >> 24), static_cast<char>(count >> 16),
                               static_cast<char>(count >> 8), static_cast<char>(count)};
    bytes.resize(4 + (count + 7) / 8);
    std::uint32_t n = 0;
    ForEachRealFuse(g, [&](int p, int i) {
      if (IsFuseBlown(g, map, p, i))
        bytes[4 + n / 8] = static_cast<char>(bytes[4 + n / 8] | 1 << n % 8);
      ++n;
    });
    ASSERT_EQ(n, count);
    std::ofstream(path(name), std::ios::binary)
        .write(bytes.data(), static_cast<long>(bytes.size()));
  }

  // The four hexadecimal digits of the C field of a JEDEC file, or -1.
  int ChecksumField(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = text.find('C'); at != std::string::npos; at = text.find('C', at + 1)) {
      const bool fieldStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == '*';
      if (fieldStart && at + 5 < text.size() && text[at + 5] == '*')
        return std::stoi(text.substr(at + 1, 4), nullptr, 16);
    }
    return -1;
  }

  std::string jedutil_;
  TempDir dir_;
  std::set<std::string> known_;
};

TEST_F(JedutilOracle, ChecksumsOfRandomMapsMatchForEveryType) {
  std::mt19937 random(5136);
  for (const PalTypeInfo& type : PalCatalogue) {
    const PalGeometry g = GeometryOf(type.typeNumber);
    if (JedecFuseCount(g) == 0) continue;  // 16LD8, 16HD8, the second 16P8 and 16H8
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(type.name) + ", map " + std::to_string(round));
      PatternMemory map;
      for (auto& b : map) b = static_cast<std::uint8_t>(random());
      if (round == 1) map.fill(0xFF);
      WriteFuseList(g, map, "x.bin");
      const ToolRun run =
          RunTool(dir_.path(), jedutil_, {"-convert", path("x.bin"), path("x.jed")});
      ASSERT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(ChecksumField("x.jed"), FuseChecksum(g, map, JedecFuseCount(g)));
    }
  }
}

TEST_F(JedutilOracle, KnownTypesAcceptOurFuseCounts) {
  int accepted = 0;
  for (const PalTypeInfo& type : PalCatalogue) {
    const std::string device = "PAL" + std::string(type.name);
    const PalGeometry g = GeometryOf(type.typeNumber);
    if (JedecFuseCount(g) == 0 || !known_.contains(device)) continue;
    SCOPED_TRACE(device);
    PatternMemory map{};
    WriteFuseList(g, map, "v.bin");
    ASSERT_EQ(RunTool(dir_.path(), jedutil_, {"-convert", path("v.bin"), path("v.jed")}).status, 0);
    const ToolRun view = RunTool(dir_.path(), jedutil_, {"-view", path("v.jed"), device});
    if (kPolarityFuseTypes.contains(std::string(type.name))) {
      EXPECT_NE(view.status, 0) << "jedutil now takes 2,048 fuses for " << device;
      EXPECT_NE(view.output.find("Fuse count does not match"), std::string::npos) << view.output;
      continue;
    }
    EXPECT_EQ(view.status, 0) << view.output;
    if (view.status == 0) ++accepted;
  }
  // 16X4, 16A4 and the four 20RS/20S types are unknown to jedutil; all the others take part.
  EXPECT_EQ(accepted, 27);
}

}  // namespace
}  // namespace kv
