// Alt with Enter, Backspace and Esc reach the program as extended keys, as on the PC: the menu
// and the prompts ignore them instead of taking an Esc and then the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

TEST(AltKeysJourney, TheMenuAndTheFileNameIgnoreAltWithEnterBackspaceAndEsc) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TmuxSession s(dir.path(), {"--com1", "sim"});
  ASSERT_TRUE(PastBanner(s));

  // As Esc and Enter, Alt+Enter would move the bar to EXIT and ask "Exit (Y/N) ?".
  s.key("M-Enter");
  s.key("M-Escape");
  s.key("M-BSpace");
  s.text("L");
  ASSERT_TRUE(s.waitFor("SELECT COMMAND: L"));
  EXPECT_EQ(s.screen().find("Exit"), std::string::npos) << s.screen();

  s.key("Enter");
  ASSERT_TRUE(s.waitFor("SELECT DATA FORMAT:"));
  s.text("I");
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("BASE ADDRESS (relative to buffer 0000) :"));
  // As Esc and the key, each of these would end the command, here and in the file name.
  const std::vector<std::string> alts = {"M-Enter", "M-BSpace", "M-Escape"};
  for (const std::string& alt : alts) s.key(alt);
  s.text("0");
  s.key("Enter");
  ASSERT_TRUE(s.waitFor("FILE NAME :"));
  s.text("AB");
  ASSERT_TRUE(s.waitFor("FILE NAME :AB"));
  for (const std::string& alt : alts) s.key(alt);
  s.text("C");
  ASSERT_TRUE(s.waitFor("FILE NAME :ABC"));
  s.key("Enter");
  EXPECT_TRUE(s.waitFor("File not found !!"));
}

}  // namespace
}  // namespace kv::test
