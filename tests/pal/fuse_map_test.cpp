// The fuse map geometry, the per-type table, the phantom lists, fuse addressing, the JEDEC fuse
// numbering and the fuse checksum.
#include "pal/fuse_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/pal_catalogue.hpp"
#include "devices/pal_geometry.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// "2-7, 10, 12-15" as the set of line numbers it names.
std::set<int> Lines(std::string_view text) {
  // A set drops order and repeats, so only membership is compared with what the phantom tests
  // find.
  std::set<int> lines;
  std::istringstream in{std::string(text)};
  std::string item;
  // An empty text yields no item and so an empty set, which is how list number 0 comes to mean no
  // phantom lines.
  while (std::getline(in, item, ',')) {
    // A blank item would make stoi throw.
    if (item.find_first_not_of(' ') == std::string::npos) continue;
    const std::size_t dash = item.find('-');
    // stoi skips the blank after a comma. Without a dash, substr(0, npos) is the whole item: "
    // 12-15" gives 12 here, and " 10" gives 10.
    const int first = std::stoi(item.substr(0, dash));
    // A single number is a range of one. The test for npos has to come first, since npos + 1 wraps
    // to 0.
    const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
    for (int l = first; l <= last; ++l) lines.insert(l);
  }
  return lines;
}

// The phantom lines of each list number, as the lists read in the documents of the device.
constexpr std::array<std::string_view, 8> kInputLists = {
    "",
    "6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27",
    "10, 11, 14, 15, 18, 19, 22, 23",
    "14, 15, 18, 19",
    "6, 7, 10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31, 34, 35",
    "10, 11, 14, 15, 18, 19, 22, 23, 26, 27, 30, 31",
    "14, 15, 18, 19, 22, 23, 26, 27",
    "18, 19, 22, 23",
};
constexpr std::array<std::string_view, 12> kProductLists = {
    "",
    "2-7, 10-15, 18-23, 26-31, 34-39, 42-47, 50-55, 58-63",
    "0-7, 12-15, 18-23, 26-31, 34-39, 42-47, 52-63",
    "0-15, 20-23, 28-31, 36-39, 44-63",
    "0-23, 40-63",
    "2-7, 10-15, 18-23, 26-31, 34-39, 42-47, 50-55, 58-63, 66-71, 74-79",
    "0-7, 12-15, 18-23, 26-31, 34-39, 42-47, 50-55, 58-63, 68-79",
    "0-15, 20-23, 28-31, 34-39, 42-47, 52-55, 60-79",
    "0-23, 30, 31, 36-39, 44-47, 54-79",
    "0-31, 48-79",
    "4-7, 12-15, 20-23, 28-31, 36-39, 44-47, 52-55, 60-63, 68-71, 76-79",
    "0-7, 72-79",
};

// For each type `fuses` is realInputs times realProducts, as in 20 * 16 = 320 for the 10H8. The
// last two fields are indexes into kInputLists and kProductLists.
struct TypeCase {
  int code;
  std::string_view name;
  int realInputs, realProducts, fuses, inputList, productList;
};

// Code, name, real input lines, real product lines, JEDEC fuses, input list, product list.
constexpr std::array<TypeCase, 41> kTypes = {{
    {1, "10H8", 20, 16, 320, 1, 1},     {2, "10L8", 20, 16, 320, 1, 1},
    {3, "12H6", 24, 16, 384, 2, 2},     {4, "12L6", 24, 16, 384, 2, 2},
    {5, "14H4", 28, 16, 448, 3, 3},     {6, "14L4", 28, 16, 448, 3, 3},
    {7, "16L8", 32, 64, 2048, 0, 0},    {8, "16R8", 32, 64, 2048, 0, 0},
    {9, "16R6", 32, 64, 2048, 0, 0},    {10, "16R4", 32, 64, 2048, 0, 0},
    {11, "16H2", 32, 16, 512, 0, 4},    {12, "16C1", 32, 16, 512, 0, 4},
    {13, "16X4", 32, 64, 2048, 0, 0},   {14, "16A4", 32, 64, 2048, 0, 0},
    {15, "16L2", 32, 16, 512, 0, 4},    {16, "16P8", 32, 64, 2048, 0, 0},
    {17, "16RP8", 32, 64, 2048, 0, 0},  {18, "16RP6", 32, 64, 2048, 0, 0},
    {19, "16RP4", 32, 64, 2048, 0, 0},  {20, "16LD8", 0, 0, 0, 0, 0},
    {21, "16HD8", 0, 0, 0, 0, 0},       {22, "16P8", 0, 0, 0, 0, 0},
    {23, "16H8", 0, 0, 0, 0, 0},        {24, "12L10", 24, 20, 480, 4, 5},
    {25, "14L8", 28, 20, 560, 5, 6},    {26, "16L6", 32, 20, 640, 6, 7},
    {27, "18L4", 36, 20, 720, 7, 8},    {28, "20L2", 40, 16, 640, 0, 9},
    {29, "20C1", 40, 16, 640, 0, 9},    {30, "20L10", 40, 40, 1600, 0, 10},
    {31, "20X10", 40, 40, 1600, 0, 10}, {32, "20X8", 40, 40, 1600, 0, 10},
    {33, "20X4", 40, 40, 1600, 0, 10},  {34, "20R8", 40, 64, 2560, 0, 11},
    {35, "20L8", 40, 64, 2560, 0, 11},  {36, "20R6", 40, 64, 2560, 0, 11},
    {37, "20R4", 40, 64, 2560, 0, 11},  {38, "20RS4", 40, 80, 3200, 0, 0},
    {39, "20RS8", 40, 80, 3200, 0, 0},  {40, "20RS10", 40, 80, 3200, 0, 0},
    {41, "20S10", 40, 80, 3200, 0, 0},
}};

TEST(PalTypes, EveryTypeHasItsRealLinesAndPhantomSets) {
  for (const TypeCase& c : kTypes) {
    SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(c.code));
    const auto type = static_cast<std::uint8_t>(c.code);
    // Must stop the test on null, because the next lines dereference the result.
    ASSERT_NE(FindPalType(type), nullptr);
    EXPECT_EQ(FindPalType(type)->name, c.name);
    // Type codes start at 1 and the name array at 0.
    EXPECT_EQ(PalTypeNames[type - 1], c.name);
    const PalGeometry g = GeometryOf(type);
    EXPECT_EQ(g.realInputLines, c.realInputs);
    EXPECT_EQ(g.realProductLines, c.realProducts);
    EXPECT_EQ(JedecFuseCount(g), c.fuses);
    // The catalogue's own line counts must give the same product as JedecFuseCount does from the
    // geometry.
    EXPECT_EQ(FindPalType(type)->realInputLines * FindPalType(type)->realProductLines, c.fuses);

    // The sets are collected by asking about each line of the shape, so a phantom too many fails
    // the comparison just as a missing one does.
    std::set<int> inputs, products;
    for (int i = 0; i < g.inputLines; ++i)
      if (IsPhantomInput(g, i)) inputs.insert(i);
    for (int p = 0; p < g.productLines; ++p)
      if (IsPhantomProduct(g, p)) products.insert(p);
    EXPECT_EQ(inputs, Lines(kInputLists[static_cast<std::size_t>(c.inputList)]));
    EXPECT_EQ(products, Lines(kProductLists[static_cast<std::size_t>(c.productList)]));
    // The last input line is never phantom, so a line's last real fuse is bit 7 of its last byte.
    EXPECT_FALSE(IsPhantomInput(g, g.inputLines - 1));
    // Codes 20 to 23 have zero real lines but no phantom lists, so subtracting the phantoms would
    // give 32 inputs and not 0.
    if (c.fuses != 0) {
      // For the 10H8 this is 32 inputs less 12 phantoms = 20, and below it 64 product lines less
      // 48 = 16. It ties the counts to the lists.
      EXPECT_EQ(c.realInputs, g.inputLines - static_cast<int>(inputs.size()));
      EXPECT_EQ(c.realProducts, g.productLines - static_cast<int>(products.size()));
    }
  }
}

TEST(SetTypeGeometry, PinClassesGiveTheirShapes) {
  TestMachine t;
  // Goes through each value a byte can hold, including 0 and the codes above 41 that kTypes does
  // not have.
  for (int type = 0; type < 256; ++type) {
    t.m().settings.PalType = static_cast<std::uint8_t>(type);
    SetTypeGeometry(t.m());
    const PalGeometry& g = t.m().geometry;
    // Code 23 is the last of the 20-pin class. Each code above it gets the 24-pin shape, whether
    // or not it names a type.
    const bool twenty = type <= 23;
    EXPECT_EQ(g.inputLines, twenty ? 32 : 40) << type;
    EXPECT_EQ(g.productLines, twenty ? 64 : 80) << type;
    // Product lines times bytes per line: 64 * 4 = 256 and 80 * 5 = 400.
    EXPECT_EQ(g.patternBytes, twenty ? 256 : 400) << type;
    EXPECT_EQ(g.bytesPerLine, twenty ? 4 : 5) << type;
    EXPECT_EQ(g.pinClass, twenty ? 0 : 1) << type;
    NormalisePattern(t.m());  // never reaches past the map
    // A type outside the catalogue counts every fuse of its shape, and the locator stays inside.
    const int count = JedecFuseCount(g);
    // A type without fuses would ask for fuse -1, which the locator refuses.
    if (count > 0) {
      ASSERT_TRUE(LocateJedecFuse(g, count - 1).has_value()) << type;
      EXPECT_LT(LocateJedecFuse(g, count - 1)->productLine, g.productLines) << type;
    }
  }
}

TEST(PhantomLines, EighteenL4HasSingleEntriesBetweenRanges) {
  TestMachine t;
  t.m().settings.PalType = 27;
  SetTypeGeometry(t.m());
  // Takes both single entries and the two ends of each range in the list, where an off-by-one
  // would show.
  for (int p : {30, 31, 0, 23, 36, 39, 44, 47, 54, 79})
    EXPECT_TRUE(IsPhantomProduct(t.m(), p)) << p;
  // Real lines lying against those ranges: 24 follows 0-23, 29 and 32 enclose the pair 30, 31, and
  // 53 comes just before 54.
  for (int p : {24, 28, 29, 32, 33, 40, 53}) EXPECT_FALSE(IsPhantomProduct(t.m(), p)) << p;
  for (int i : {18, 19, 22, 23}) EXPECT_TRUE(IsPhantomInput(t.m(), i)) << i;
  for (int i : {0, 17, 20, 24, 39}) EXPECT_FALSE(IsPhantomInput(t.m(), i)) << i;
}

TEST(InRangeList, StopsEarlyAndNeverReadsPastTheList) {
  // The checks below find 5, 10 and 12 in this list but not 6 or 13, so the upper end of a range
  // belongs to it and the value after it does not.
  const std::array<std::uint8_t, 4> list = {0x05, 0x8A, 0x0C, 0xFF};
  EXPECT_TRUE(InRangeList(list, 5));
  EXPECT_TRUE(InRangeList(list, 10));
  EXPECT_TRUE(InRangeList(list, 12));
  EXPECT_FALSE(InRangeList(list, 6));
  EXPECT_FALSE(InRangeList(list, 13));
  // There is no second byte to give the end of the range, so the lookup has to answer false
  // without reading on.
  const std::array<std::uint8_t, 1> unterminatedRange = {0x81};
  EXPECT_FALSE(InRangeList(unterminatedRange, 1));
}

TEST(FuseAddress, LineBytesThenBitsFromTheLeastSignificant) {
  struct Case {
    std::uint8_t type;
    int p, i;
    FuseBit expected;
  };
  const Case cases[] = {
      {7, 0, 0, {0, 0}},     {7, 0, 7, {0, 7}},  {7, 0, 8, {1, 0}},   {7, 1, 0, {4, 0}},
      {7, 63, 31, {255, 7}}, {30, 1, 0, {5, 0}}, {30, 2, 9, {11, 1}}, {30, 79, 39, {399, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FuseAddress(GeometryOf(c.type), c.p, c.i), c.expected)
        << "type " << int(c.type) << " line " << c.p << " input " << c.i;
  }
  // The overload for a machine takes the shape from the machine's geometry, so SetTypeGeometry has
  // to run before it.
  TestMachine t;
  t.m().settings.PalType = 30;
  SetTypeGeometry(t.m());
  EXPECT_EQ(FuseAddress(t.m(), 2, 9), (FuseBit{11, 1}));
}

TEST(LocateJedecFuse, FirstMiddleAndLastRealFuses) {
  struct Case {
    std::uint8_t type;
    int n;
    FuseLocation expected;
  };
  // A fuse number divided by the real inputs per line gives the index of the real line, and the
  // remainder the index of the real input. For type 27, 10 * 36 + 19 is the eleventh real line,
  // 40, and the twentieth real input, 21, since 18 and 19 are skipped.
  const Case cases[] = {
      // 10H8: real lines 0, 1, 8, 9, ...; 20 real inputs (6, 7, 10, 11, ..., 26, 27 phantom).
      {1, 0, {0, 0}},
      {1, 5, {0, 5}},
      {1, 6, {0, 8}},
      {1, 19, {0, 31}},
      {1, 20, {1, 0}},
      {1, 40, {8, 0}},
      {1, 319, {57, 31}},
      // 18L4: real lines 24-29, 32-35, 40-43, 48-53; 36 real inputs (18, 19, 22, 23 phantom).
      {27, 0, {24, 0}},
      {27, 18, {24, 20}},
      {27, 35, {24, 39}},
      {27, 6 * 36, {32, 0}},
      {27, 10 * 36 + 19, {40, 21}},
      {27, 719, {53, 39}},
      // 12L10: real lines 0, 1, 8, 9, ..., 72, 73; 24 real inputs.
      {24, 0, {0, 0}},
      {24, 24 * 9 + 6, {33, 8}},
      {24, 479, {73, 39}},
  };
  for (const Case& c : cases) {
    const auto at = LocateJedecFuse(GeometryOf(c.type), c.n);
    // The result is dereferenced next, so a missing location has to end the test here.
    ASSERT_TRUE(at.has_value()) << "type " << int(c.type) << " fuse " << c.n;
    EXPECT_EQ(*at, c.expected) << "type " << int(c.type) << " fuse " << c.n << " -> line "
                               << at->productLine << " input " << at->inputLine;
  }
}

TEST(LocateJedecFuse, AgreesWithTheWalkAndRefusesNumbersPastTheCount) {
  for (const PalTypeInfo& type : PalCatalogue) {
    const PalGeometry g = GeometryOf(type.typeNumber);
    // Counts the fuses in the order of the walk, which is the JEDEC numbering the locator has to
    // reproduce.
    int n = 0;
    ForEachRealFuse(g, [&](int p, int i) {
      EXPECT_FALSE(IsPhantomFuse(g, p, i));
      const auto at = LocateJedecFuse(g, n);
      // Inside the lambda a failed ASSERT returns only from this call. It also skips the
      // increment, so the total checked after the walk comes out short.
      ASSERT_TRUE(at.has_value()) << type.name << " fuse " << n;
      EXPECT_EQ(*at, (FuseLocation{p, i})) << type.name << " fuse " << n;
      ++n;
    });
    EXPECT_EQ(n, JedecFuseCount(g)) << type.name;
    // After the walk n is the first number past the last fuse. For a type without fuses that is 0,
    // so even fuse 0 is refused.
    EXPECT_FALSE(LocateJedecFuse(g, n).has_value()) << type.name;
    EXPECT_FALSE(LocateJedecFuse(g, -1).has_value()) << type.name;
  }
}

TEST(JedecFuseNumber, SixteenL8NumbersFusesAsTheMapsBits) {
  const PalGeometry g = GeometryOf(7);
  // 37 shares no factor with 32, so the 56 samples pass through all 32 input positions, and with
  // them each bit of a byte, without testing all 2048 fuses.
  for (int n = 0; n < 2048; n += 37) {
    // Dereferenced unchecked because n stays below 2048, the fuse count of the type.
    const FuseLocation at = *LocateJedecFuse(g, n);
    const FuseBit bit = FuseAddress(g, at.productLine, at.inputLine);
    EXPECT_EQ(bit, (FuseBit{static_cast<std::size_t>(n / 8), static_cast<std::uint8_t>(n % 8)}))
        << n;
  }
}

TEST(NormalisePattern, TwelveL6KeepsOnlyItsRealFuses) {
  TestMachine t;
  t.m().settings.PalType = 4;
  SetTypeGeometry(t.m());
  FillPattern(t.m(), 0xFF);
  NormalisePattern(t.m());
  // The lines that product list 2 leaves out, written in full so that the check does not depend on
  // the code under test.
  const std::vector<int> real = {8, 9, 10, 11, 16, 17, 24, 25, 32, 33, 40, 41, 48, 49, 50, 51};
  for (int p = 0; p < 64; ++p) {
    const bool isReal = std::find(real.begin(), real.end(), p) != real.end();
    const auto* line = &t.m().patternMemory[static_cast<std::size_t>(p) * 4];
    const std::array<std::uint8_t, 4> bytes = {line[0], line[1], line[2], line[3]};
    using Line = std::array<std::uint8_t, 4>;
    // Inputs 10, 11, 14 and 15 are phantom, which leaves bits 0, 1, 4 and 5 of the second byte:
    // 33h. Inputs 18, 19, 22 and 23 do the same to the third byte.
    const Line expected = isReal ? Line{0xFF, 0x33, 0x33, 0xFF} : Line{0, 0, 0, 0};
    EXPECT_EQ(bytes, expected) << p;
  }
  // Bytes 256-399 belong to no fuse of a 20-pin type and are left alone.
  EXPECT_EQ(t.m().patternMemory[256], 0xFF);
}

TEST(NormalisePattern, TwentyL8ClearsItsOuterProductLines) {
  const PalGeometry g = GeometryOf(35);
  PatternMemory map;
  map.fill(0xFF);
  // This overload works on a geometry and a map alone, with no machine.
  NormalisePattern(g, map);
  for (int p = 0; p < 80; ++p) {
    // The 20L8 has no phantom inputs, so whole lines are either kept or cleared: 8 to 71 stay and
    // the eight at each end become zero.
    const bool real = p >= 8 && p <= 71;
    for (int b = 0; b < 5; ++b)
      EXPECT_EQ(map[static_cast<std::size_t>(p * 5 + b)], real ? 0xFF : 0x00)
          << "line " << p << " byte " << b;
  }
}

TEST(FuseChecksum, KnownMaps) {
  struct Case {
    std::string_view what;
    std::uint8_t type;
    std::uint8_t fill;
    std::vector<FuseLocation> blown;  // beyond the fill
    int count;                        // -1: the type's fuse count
    std::uint16_t expected;
  };
  // Real fuses are packed eight to a word in JEDEC order, lowest bit first, and the words are
  // summed in 16 bits. A full 16L8 is 256 * FFh = FF00h. Leaving out fuse 2047 clears bit 7 of the
  // last word, hence 80h less.
  const Case cases[] = {
      {"16L8 all blown", 7, 0xFF, {}, -1, 0xFF00},
      {"16L8 all intact", 7, 0x00, {}, -1, 0x0000},
      {"16L8 count 0", 7, 0xFF, {}, 0, 0x0000},
      {"16L8 first 3 fuses, a partial word", 7, 0xFF, {}, 3, 0x0007},
      {"16L8 first 2047 fuses", 7, 0xFF, {}, 2047, 0xFF00 - 0x80},
      {"16L8 a count past the fuses", 7, 0xFF, {}, 5000, 0xFF00},
      // Phantom bits set in the map do not count: 40 words of FF.
      {"10H8 all FF, phantoms too", 1, 0xFF, {}, -1, 40 * 0xFF},
      // Fuse 20 is line 1, input 0: bit 4 of word 2.
      {"10H8 fuse 20 alone", 1, 0x00, {{1, 0}}, -1, 0x10},
      // Fuse 19 (line 0, input 31) is bit 3 of word 2; fuse 319 is bit 7 of word 39.
      {"10H8 fuses 19 and 319", 1, 0x00, {{0, 31}, {57, 31}}, -1, 0x08 + 0x80},
      // 320 words of FF sum to 13EC0h: the carry out of bit 15 is dropped.
      {"20L8 all blown", 35, 0xFF, {}, -1, 0x3EC0},
      {"16LD8 has no fuses", 20, 0xFF, {}, -1, 0},
  };
  for (const Case& c : cases) {
    const PalGeometry g = GeometryOf(c.type);
    PatternMemory map;
    map.fill(c.fill);
    // Runs after the fill, so the listed fuses are added to the background pattern.
    for (const FuseLocation& f : c.blown) SetFuseBlown(g, map, f.productLine, f.inputLine, true);
    // The -1 is only a marker in the table and is replaced before the call. A count of 0 is a real
    // case and is passed on.
    const int count = c.count < 0 ? JedecFuseCount(g) : c.count;
    EXPECT_EQ(FuseChecksum(g, map, count), c.expected) << c.what;
  }
}

TEST(FuseChecksum, TwentyPinTypesIgnoreTheBytesPastTheirMap) {
  TestMachine t;
  t.m().settings.PalType = 8;
  SetTypeGeometry(t.m());
  // The 16R8 has no phantoms, so byte 3 is word 3 of the checksum and its 81h is the whole sum.
  t.m().patternMemory[3] = 0x81;
  const std::uint16_t before = FuseChecksum(t.m(), 2048);
  // Starts at 256, the first byte past the 64 lines of four bytes, and sets the rest of the
  // 400-byte map.
  std::fill(t.m().patternMemory.begin() + 256, t.m().patternMemory.end(), std::uint8_t{0xFF});
  EXPECT_EQ(FuseChecksum(t.m(), 2048), before);
  // Pins the value as well, since two equal sums could also both be zero.
  EXPECT_EQ(before, 0x81);
}

// The lines of text the editor shows and the print prints.
std::string Times(const std::string& text, int n) {
  std::string all;
  for (int k = 0; k < n; ++k) all += text;
  return all;
}

TEST(FuseLineText, LineNumbersAndGroups) {
  constexpr std::uint8_t k16L8 = 7, k20L10 = 30;
  const PalGeometry g = GeometryOf(k16L8);
  PatternMemory map{};
  map.fill(0xFF);
  EXPECT_EQ(FuseLineText(g, map, 9), " 9 " + Times("---- ", 8));
  EXPECT_EQ(FuseLineText(g, map, 10), "10 " + Times("---- ", 8));
  EXPECT_EQ(FuseLineText(g, map, 63), "63 " + Times("---- ", 8));
  const PalGeometry g24 = GeometryOf(k20L10);
  EXPECT_EQ(FuseLineText(g24, PatternMemory{}, 79), "79 " + Times("0000 ", 10));
  EXPECT_EQ(FuseLineText(g24, PatternMemory{}, 8), " 8 " + Times("XXXX ", 10));
}

}  // namespace
}  // namespace kv
