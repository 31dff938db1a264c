// A whole PAL burn in a real terminal: choose the 16R8, load a JEDEC file, write, verify, read
// it back and save it as JEDEC (the same fuses); then burn the security fuse after its
// question, read the secured PAL (all fuses blown), save, reload and save again: the same map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

constexpr int kProductLines = 64;
constexpr int kInputLines = 32;

// The fuse lines ("L" fields) of a 16R8 map, one per product line with a blown fuse, as a
// JEDEC writer lays them out.
std::vector<std::string> FuseLines(const std::vector<std::uint8_t>& blown) {
  std::vector<std::string> lines;
  for (int p = 0; p < kProductLines; ++p) {
    std::string digits;
    bool any = false;
    for (int i = 0; i < kInputLines; ++i) {
      const bool b = blown[static_cast<std::size_t>(p * kInputLines + i)] != 0;
      digits += b ? '1' : '0';
      any = any || b;
    }
    if (!any) continue;
    char number[8];
    std::snprintf(number, sizeof number, "L%04d ", p * kInputLines);
    lines.push_back(number + digits + "*");
  }
  return lines;
}

// A JEDEC file for the 16R8 with these fuses and their fuse checksum (the 16-bit sum of the
// fuses packed eight to a byte, the first fuse in the lowest bit).
std::string JedecText(const std::vector<std::uint8_t>& blown) {
  unsigned sum = 0;
  for (std::size_t at = 0; at < blown.size(); at += 8) {
    unsigned byte = 0;
    for (std::size_t b = 0; b < 8; ++b) byte |= (blown[at + b] ? 1u : 0u) << b;
    sum += byte;
  }
  std::string text = "\x02\r\nPAL16R8\r\n261222*\r\nG0*F0*\r\n";
  for (const std::string& line : FuseLines(blown)) text += line + "\r\n";
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "C%04X*\r\n", sum & 0xFFFF);
  return text + checksum + "\x03" + "0000\r\n";
}

// The "L" lines of a JEDEC text.
std::vector<std::string> LinesOf(const std::vector<std::uint8_t>& file) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::uint8_t c : file) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line[0] == 'L') lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  return lines;
}

TEST(PalJourney, LoadWriteVerifyReadSecureAndSaveJedec) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  std::vector<std::uint8_t> blown = RandomBytes(kProductLines * kInputLines, 168);
  for (auto& b : blown) b = (b & 3) == 0;  // a quarter of the fuses blown
  WriteText(dir.path() / "P16R8.JED", JedecText(blown));

  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('M'));
  ASSERT_TRUE(s.waitFor("MODE     :PAL"));
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: R"));

  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(s.waitFor("SELECT TYPE:"));
  ASSERT_TRUE(s.typeEchoed("SELECT TYPE:", "A8"));
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("Pattern memory has been cleared"));
  ASSERT_TRUE(s.waitFor("TYPE     :16R8"));

  auto jedec = [&s](char command, const std::string& name) {
    ASSERT_TRUE(s.command(command));
    ASSERT_TRUE(s.waitFor("SELECT DATA FORMAT:"));
    ASSERT_TRUE(s.typeEchoed("SELECT DATA FORMAT: ", "J"));
    s.key("Enter");
    ASSERT_TRUE(s.typeEchoed("FILE NAME :", name));
    s.key("Enter");
    ASSERT_TRUE(s.waitFor("         MODE     :PAL"));
  };
  auto run = [&s](char command, const std::string& report) {
    ASSERT_TRUE(s.command(command));
    ASSERT_TRUE(s.waitForRow(23, "                    " + report));
  };

  jedec('L', "P16R8.JED");
  EXPECT_EQ(s.row(23), "") << "the file loads without a message";
  EXPECT_EQ(s.row(24), "") << "and its fuse checksum is right";
  run('W', "...  WRITE OK  ...");
  run('V', "...  VERIFY OK  ...");
  run('R', "...  READ OK  ...");
  jedec('S', "READ.JED");
  EXPECT_EQ(LinesOf(ReadBytes(dir.path() / "READ.JED")), FuseLines(blown));

  ASSERT_TRUE(s.command('Z'));
  ASSERT_TRUE(s.typeEchoed("Are you sure to burn security fuse (Y/N) ?", "Y"));
  s.key("Enter");
  ASSERT_TRUE(s.waitForRow(23, "                    ...  BURN SECURITY FUSE OK  ..."));
  // A secured PAL reads as all fuses blown.
  run('R', "...  READ OK  ...");
  jedec('S', "SECURE.JED");
  EXPECT_EQ(LinesOf(ReadBytes(dir.path() / "SECURE.JED")),
            FuseLines(std::vector<std::uint8_t>(blown.size(), 1)));
  jedec('L', "SECURE.JED");
  EXPECT_EQ(s.row(23), "");
  EXPECT_EQ(s.row(24), "");
  jedec('S', "AGAIN.JED");
  EXPECT_EQ(ReadBytes(dir.path() / "AGAIN.JED"), ReadBytes(dir.path() / "SECURE.JED"));

  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
}

}  // namespace
}  // namespace kv::test
