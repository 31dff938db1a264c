// The buffer's formats against an outside reference, the srec_cat and srec_cmp tools of the
// srecord package: images that srec_cat writes as Intel HEX and as S1 and S2 records, with holes
// and several record lengths, must load into the same bytes that srec_cat itself reads from
// them; and Intel HEX and binary files that the program saves must read back, in srec_cat's
// eyes, as the buffer's bytes (an Intel HEX save is even the very text srec_cat writes).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "buffer/hex_fixture.hpp"
#include "testkit/srecord_tools.hpp"

namespace kv {
namespace {

using test::BufferDifference;
using test::Bytes;
using test::FindTool;
using test::Hex4;
using test::MessageAt23;
using test::Number;
using test::RunTool;
using test::TestMachine;
using test::ToolRun;

class SrecordOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    cat_ = FindTool("srec_cat");
    cmp_ = FindTool("srec_cmp");
    if (cat_.empty() || cmp_.empty())
      GTEST_SKIP() << "srec_cat and srec_cmp are not installed (Debian package srecord; "
                      "scripts/install-deps.sh installs it)";
  }

  // Runs srec_cat in the machine's directory; the test fails when it does.
  void Cat(TestMachine& t, const std::vector<std::string>& args) {
    const ToolRun run = RunTool(t.dir.path(), cat_, args);
    ASSERT_EQ(run.status, 0) << "srec_cat failed: " << run.output;
  }
  ToolRun Cmp(TestMachine& t, const std::vector<std::string>& args) {
    return RunTool(t.dir.path(), cmp_, args);
  }
  static std::string In(TestMachine& t, const std::string& name) {
    return (t.dir.path() / name).string();
  }

  std::string cat_;
  std::string cmp_;
};

// The 64 KiB image from which every case takes its data.
Bytes SourceImage(std::uint32_t seed) {
  return test::Noise(0x10000, seed);
}

struct Range {
  unsigned from, to;  // [from, to)
};

struct LoadCase {
  std::string what;
  char format;                       // as picked in the format menu
  std::vector<std::string> writeAs;  // srec_cat's output format options
  std::vector<std::string> readAs;   // srec_cat's input format options for the same file
  std::vector<Range> ranges;         // what the file holds, as buffer addresses + base
  unsigned fileOffset;               // added to every address in the file (S2: above 64 KiB)
  std::uint16_t base;
};

// srec_cat writes S-records with neither the S0 header nor the S5 count, which the program
// refuses, and closes them with S9 (16-bit addresses) or S8 (24-bit) through a start address.
const std::vector<std::string> kS1 = {
    "-motorola",           "-address-length=2",        "-disable=header",
    "-disable=data-count", "-execution-start-address", "0"};
const std::vector<std::string> kS2 = {
    "-motorola",           "-address-length=3",        "-disable=header",
    "-disable=data-count", "-execution-start-address", "0"};
// Intel HEX without the extended linear address record that srec_cat puts first otherwise.
const std::vector<std::string> kIntel = {"-intel", "-enable=optional-address"};

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

TEST_F(SrecordOracle, FilesWrittenBySrecCatLoadAsSrecCatReadsThem) {
  const std::vector<Range> holes = {
      {0x0000, 0x0100}, {0x0123, 0x1000}, {0x4000, 0x4001}, {0x7FF0, 0x8020}, {0xF000, 0x10000}};
  const LoadCase cases[] = {
      {"Intel HEX, 16 bytes a line",
       'I',
       With(kIntel, {"-line-length=44"}),
       {"-intel"},
       {{0x0000, 0x4000}},
       0,
       0},
      {"Intel HEX, 32 bytes a record, CR LF, holes up to FFFF",
       'I',
       With(kIntel, {"-output-block-size=32", "-crlf"}),
       {"-intel"},
       holes,
       0,
       0},
      {"Intel HEX, 255 bytes a record",
       'I',
       With(kIntel, {"-output-block-size=255"}),
       {"-intel"},
       holes,
       0,
       0},
      {"Intel HEX, 7 bytes a record, base 4000",
       'I',
       With(kIntel, {"-output-block-size=7"}),
       {"-intel"},
       {{0x4000, 0x4100}, {0x5003, 0x9000}, {0xFFF0, 0x10000}},
       0,
       0x4000},
      {"S1, 16 bytes a record, CR LF",
       'M',
       With(kS1, {"-output-block-size=16", "-crlf"}),
       {"-motorola"},
       holes,
       0,
       0},
      {"S1, 252 bytes a record",
       'M',
       With(kS1, {"-output-block-size=252"}),
       {"-motorola"},
       holes,
       0,
       0},
      {"S1, 80-character lines, base 0123",
       'M',
       With(kS1, {"-line-length=80"}),
       {"-motorola"},
       {{0x0123, 0x0200}, {0x3000, 0x3333}, {0xC000, 0x10000}},
       0,
       0x0123},
      {"S2 above 64 KiB, 32 bytes a record",
       'M',
       With(kS2, {"-output-block-size=32"}),
       {"-motorola"},
       holes,
       0x30000,
       0},
      {"S2 above 64 KiB, 64-character lines, base 1000",
       'M',
       With(kS2, {"-line-length=64"}),
       {"-motorola"},
       {{0x1000, 0x2345}, {0x8000, 0xA000}},
       0x50000,
       0x1000},
  };
  std::uint32_t seed = 1;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    t.writeFile("SRC.BIN", SourceImage(seed++));

    // The file, written by srec_cat from the image's ranges.
    std::vector<std::string> args = {In(t, "SRC.BIN"), "-binary", "-crop"};
    for (const Range& r : c.ranges) {
      args.push_back(Number(r.from));
      args.push_back(Number(r.to));
    }
    if (c.fileOffset != 0) {
      args.push_back("-offset");
      args.push_back(Number(c.fileOffset));
    }
    args.push_back("-o");
    args.push_back(In(t, "IMG.TXT"));
    args.insert(args.end(), c.writeAs.begin(), c.writeAs.end());
    ASSERT_NO_FATAL_FAILURE(Cat(t, args));

    // What srec_cat reads from that file, moved down by file offset and base, into a buffer
    // that was all FF.
    std::vector<std::string> ref = {In(t, "IMG.TXT")};
    ref.insert(ref.end(), c.readAs.begin(), c.readAs.end());
    const unsigned down = c.fileOffset + c.base;
    if (down != 0) {
      ref.push_back("-offset");
      ref.push_back("-" + Number(down));
    }
    for (const char* a : {"-fill", "0xFF", "0", "0x10000", "-o"}) ref.push_back(a);
    ref.push_back(In(t, "REF.BIN"));
    ref.push_back("-binary");
    ASSERT_NO_FATAL_FAILURE(Cat(t, ref));
    const Bytes expected = t.readFile("REF.BIN");
    ASSERT_EQ(expected.size(), 0x10000u);

    // The program's load of the same file.
    const std::vector<std::uint8_t> text = t.readFile("IMG.TXT");
    t.m().deviceBuffer.fill(0xFF);
    t.type(std::string(1, c.format) + "\r" + Hex4(c.base) + "\r" + "IMG.TXT\r");
    ASSERT_FALSE(t.run(LoadFileCommand).has_value()) << t.picture();
    DeviceBuffer want;
    std::copy(expected.begin(), expected.end(), want.begin());
    EXPECT_EQ(BufferDifference(t.m().deviceBuffer, want), "") << text.size() << " characters";
    EXPECT_EQ(MessageAt23(t), "");
  }
}

// Empty when the texts are the same; otherwise the first line in which they differ.
std::string FirstLineDifference(const std::string& got, const std::string& want) {
  if (got == want) return {};
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t from = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
  const std::size_t line =
      static_cast<std::size_t>(std::count(got.begin(), got.begin() + from, '\n'));
  return "line " + std::to_string(line + 1) + ": got \"" +
         got.substr(from, got.find('\n', from) - from) + "\", srec_cat \"" +
         want.substr(from, want.find('\n', from) - from) + "\"";
}

struct SaveCase {
  std::uint16_t address, length;  // as typed; length 0 is the whole buffer from the address
};

TEST_F(SrecordOracle, IntelHexSavesReadBackAsTheBlockInSrecCatsOwnText) {
  const SaveCase cases[] = {{0x0000, 0x0003}, {0x0000, 0x0064}, {0x0103, 0x1000}, {0x0C40, 0x2345},
                            {0xFF00, 0x0100}, {0x1234, 0x0001}, {0x0000, 0x0000}};
  std::uint32_t seed = 100;
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(Hex4(c.address) + "/" + Hex4(c.length));
    TestMachine t;
    test::FillWithNoise(t.m(), seed++);
    const DeviceBuffer& b = t.m().deviceBuffer;
    t.writeFile("ALL.BIN", Bytes(b.begin(), b.end()));
    ASSERT_TRUE(test::SaveBlockAs(t, 'I', c.address, c.length));
    const unsigned end = c.length == 0 ? 0x10000 : c.address + c.length;

    const ToolRun same = Cmp(t, {In(t, "OUT.TXT"), "-intel", In(t, "ALL.BIN"), "-binary", "-crop",
                                 Number(c.address), Number(end)});
    EXPECT_EQ(same.status, 0) << same.output;

    // srec_cat starts new lines where its own memory chunks begin, so its text matches ours
    // line for line when the block starts on a 64-byte boundary.
    if (c.address % 64 != 0) continue;
    ASSERT_NO_FATAL_FAILURE(Cat(t, {In(t, "ALL.BIN"), "-binary", "-crop", Number(c.address),
                                    Number(end), "-o", In(t, "REF.TXT"), "-intel",
                                    "-enable=optional-address", "-output-block-size=64", "-crlf"}));
    EXPECT_EQ(FirstLineDifference(test::FileText(t, "OUT.TXT"), test::FileText(t, "REF.TXT")), "");
  }
}

TEST_F(SrecordOracle, SavesThatWrapPastFfffReadBackAsTheWholeBuffer) {
  for (const char format : {'I', 'B'}) {
    SCOPED_TRACE(format);
    TestMachine t;
    test::FillWithNoise(t.m(), 7);
    const DeviceBuffer& b = t.m().deviceBuffer;
    t.writeFile("ALL.BIN", Bytes(b.begin(), b.end()));
    ASSERT_TRUE(test::SaveBlockAs(t, format, 0x8000, 0));
    // A binary save runs 8000-FFFF, then 0000-7FFF; the Intel HEX lines carry their addresses.
    const std::vector<std::string> saved =
        format == 'I'
            ? std::vector<std::string>{In(t, "OUT.TXT"), "-intel"}
            : std::vector<std::string>{
                  "(",       In(t, "OUT.TXT"), "-binary",        "-crop",   "0",     "0x8000",
                  "-offset", "0x8000",         In(t, "OUT.TXT"), "-binary", "-crop", "0x8000",
                  "0x10000", "-offset",        "-0x8000",        ")"};
    std::vector<std::string> args = saved;
    args.push_back(In(t, "ALL.BIN"));
    args.push_back("-binary");
    const ToolRun same = Cmp(t, args);
    EXPECT_EQ(same.status, 0) << same.output;
  }
}

TEST_F(SrecordOracle, BinarySavesReadBackAsTheBlock) {
  const SaveCase cases[] = {
      {0x0000, 0x012C}, {0x0100, 0x0100}, {0x8000, 0x8000}, {0xFF00, 0x0200}, {0x4321, 0x0001}};
  std::uint32_t seed = 200;
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(Hex4(c.address) + "/" + Hex4(c.length));
    TestMachine t;
    test::FillWithNoise(t.m(), seed++);
    const DeviceBuffer& b = t.m().deviceBuffer;
    t.writeFile("ALL.BIN", Bytes(b.begin(), b.end()));
    ASSERT_TRUE(test::SaveBlockAs(t, 'B', c.address, c.length));
    const unsigned end = std::min(0x10000u, unsigned{c.address} + c.length);
    const ToolRun same =
        Cmp(t, {In(t, "OUT.TXT"), "-binary", "-offset", Number(c.address), In(t, "ALL.BIN"),
                "-binary", "-crop", Number(c.address), Number(end)});
    EXPECT_EQ(same.status, 0) << same.output;
  }
}

}  // namespace
}  // namespace kv
