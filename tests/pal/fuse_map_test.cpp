// The fuse map geometry, the phantom lists and the clean-up of phantom fuses.
#include "pal/fuse_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

TEST(SetTypeGeometry, PinClassesGiveTheirShapes) {
  TestMachine t;
  for (int type = 0; type < 256; ++type) {
    t.m().settings.PalType = static_cast<std::uint8_t>(type);
    SetTypeGeometry(t.m());
    const PalGeometry& g = t.m().geometry;
    const bool twenty = type <= 23;
    EXPECT_EQ(g.inputLines, twenty ? 32 : 40) << type;
    EXPECT_EQ(g.productLines, twenty ? 64 : 80) << type;
    EXPECT_EQ(g.patternBytes, twenty ? 256 : 400) << type;
    EXPECT_EQ(g.bytesPerLine, twenty ? 4 : 5) << type;
    EXPECT_EQ(g.pinClass, twenty ? 0 : 1) << type;
    NormalisePattern(t.m());  // never reaches past the map
  }
}

TEST(PhantomLines, EighteenL4HasSingleEntriesBetweenRanges) {
  TestMachine t;
  t.m().settings.PalType = 27;
  SetTypeGeometry(t.m());
  for (int p : {30, 31, 0, 23, 36, 39, 44, 47, 54, 79})
    EXPECT_TRUE(IsPhantomProduct(t.m(), p)) << p;
  for (int p : {24, 28, 29, 32, 33, 40, 53}) EXPECT_FALSE(IsPhantomProduct(t.m(), p)) << p;
  for (int i : {18, 19, 22, 23}) EXPECT_TRUE(IsPhantomInput(t.m(), i)) << i;
  for (int i : {0, 17, 20, 24, 39}) EXPECT_FALSE(IsPhantomInput(t.m(), i)) << i;
}

TEST(NormalisePattern, TwelveL6KeepsOnlyItsRealFuses) {
  TestMachine t;
  t.m().settings.PalType = 4;
  SetTypeGeometry(t.m());
  FillPattern(t.m(), 0xFF);
  NormalisePattern(t.m());
  const std::vector<int> real = {8, 9, 10, 11, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 50, 51};
  for (int p = 0; p < 64; ++p) {
    const bool isReal = std::find(real.begin(), real.end(), p) != real.end();
    const auto* line = &t.m().patternMemory[static_cast<std::size_t>(p) * 4];
    const std::array<std::uint8_t, 4> bytes = {line[0], line[1], line[2], line[3]};
    using Line = std::array<std::uint8_t, 4>;
    const Line expected = isReal ? Line{0xFF, 0x33, 0x33, 0xFF} : Line{0, 0, 0, 0};
    EXPECT_EQ(bytes, expected) << p;
  }
  // Bytes 256-399 belong to no fuse of a 20-pin type and are left alone.
  EXPECT_EQ(t.m().patternMemory[256], 0xFF);
}

TEST(InRangeList, StopsEarlyAndNeverReadsPastTheList) {
  const std::array<std::uint8_t, 4> list = {0x05, 0x8A, 0x0C, 0xFF};
  EXPECT_TRUE(InRangeList(list, 5));
  EXPECT_TRUE(InRangeList(list, 10));
  EXPECT_TRUE(InRangeList(list, 12));
  EXPECT_FALSE(InRangeList(list, 6));
  EXPECT_FALSE(InRangeList(list, 13));
  const std::array<std::uint8_t, 1> unterminatedRange = {0x81};
  EXPECT_FALSE(InRangeList(unterminatedRange, 1));
}

}  // namespace
}  // namespace kv
