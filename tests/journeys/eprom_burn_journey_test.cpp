// A whole EPROM burn in a real terminal, as a user does it: choose the 27256, load an Intel HEX
// file, blank-check, write, verify, read the chip back into the upper half of the buffer and
// save that half as a binary image, which must equal what was loaded.
#include <gtest/gtest.h>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(EpromJourney, LoadBlankCheckWriteVerifyReadAndSave) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::vector<std::uint8_t> image = RandomBytes(0x8000, 27256);
  WriteText(dir.path() / "FIRMWARE.HEX", IntelHexText(image));

  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));

  // T: the 27256 is A11; the window follows the type.
  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(s.waitFor("SELECT TYPE:"));
  ASSERT_TRUE(s.typeEchoed("SELECT TYPE:", "A11"));
  s.key("Enter");
  ASSERT_TRUE(
      s.waitForRow(1, "         TYPE     :27256       BAUD RATE :9600          LENGTH/SIZE:8000"));
  ASSERT_TRUE(
      s.waitForRow(2, "         LAST ADDR:7FFF        ALGORITHM :INTEL         BUFFER ADDR:0000"));

  // L: Intel HEX from base 0000.
  ASSERT_TRUE(s.command('L'));
  ASSERT_TRUE(s.waitFor("SELECT DATA FORMAT:"));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT DATA FORMAT: ", "I"},
                                {"BASE ADDRESS (relative to buffer 0000) :", "0"},
                                {"FILE NAME :", "FIRMWARE.HEX"}}));
  ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  EXPECT_EQ(s.row(23), "");

  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitFor("...  BLANK OK  ..."));
  ASSERT_TRUE(s.command('W'));
  ASSERT_TRUE(s.waitFor("...  WRITE OK  ..."));
  ASSERT_TRUE(s.command('V'));
  ASSERT_TRUE(s.waitFor("...  VERIFY OK  ..."));

  // A: the same device window, into the buffer from 8000 on; R reads the chip there.
  ASSERT_TRUE(s.command('A'));
  ASSERT_TRUE(s.waitFor("-- Set programming address --"));
  ASSERT_TRUE(s.typeEchoed("DEVICE ADDR:", "0"));
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("-- Set programming length --"));
  ASSERT_TRUE(s.typeEchoed("LENGTH/SIZE:", "8000"));
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("-- Set data buffer address --"));
  ASSERT_TRUE(s.typeEchoed("BUFFER ADDR:", "8000"));
  s.key("Enter");
  ASSERT_TRUE(
      s.waitForRow(2, "         LAST ADDR:7FFF        ALGORITHM :INTEL         BUFFER ADDR:8000"));
  ASSERT_TRUE(s.command('R'));
  ASSERT_TRUE(s.waitFor("...  READ OK  ..."));
  EXPECT_TRUE(s.waitForRow(24, "                    ROM check-sum :" + CheckSumText(image)));

  // S: the upper half of the buffer as a binary file.
  ASSERT_TRUE(s.command('S'));
  ASSERT_TRUE(s.waitFor("SELECT DATA FORMAT:"));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT DATA FORMAT: ", "B"},
                                {"BUFFER ADDRESS :", "8000"},
                                {"LENGTH :", "8000"},
                                {"FILE NAME :", "COPY.BIN"}}));
  ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  EXPECT_EQ(s.row(23), "");

  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(s.typeEchoed("Exit (Y/N) ?", "Y"));
  s.key("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(ReadBytes(dir.path() / "COPY.BIN"), image);
}

}  // namespace
}  // namespace kv::test
