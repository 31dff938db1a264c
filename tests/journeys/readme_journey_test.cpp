// The README's first burn, followed as a new user follows it: its srec_cat command makes
// FIRMWARE.HEX from a 32 KiB image, its start command runs the program, and its steps, typed
// as written, end with COPY.BIN holding the image. Each step's keys are checked to stand in
// the README as typed here, so that the walkthrough and this journey change together.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "journeys/journey.hpp"
#include "support/process.hpp"
#include "support/test_machine.hpp"
#include "support/tmux_session.hpp"

namespace kv::test {
namespace {

// The README's section "One burn with the simulated programmer".
std::string Walkthrough() {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string heading = "## One burn with the simulated programmer\n";
  const std::size_t start = readme.find(heading);
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n## ", start + heading.size());
  return readme.substr(start, end - start);
}

// The text with its lines joined where they were wrapped.
std::string Unwrapped(const std::string& text) {
  return std::regex_replace(text, std::regex(" *\n+ *"), " ");
}

// The first line of the section's first shell block.
std::string FirstShellCommand(const std::string& walkthrough) {
  std::smatch m;
  if (!std::regex_search(walkthrough, m, std::regex("```sh\n([^\n]*)\n"))) return "";
  return m[1].str();
}

TEST(ReadmeJourney, TheFirstBurnAsWrittenEndsWithTheImageInCopyBin) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  const std::string walkthrough = Walkthrough();
  ASSERT_FALSE(walkthrough.empty()) << "README.md has no first burn";
  const auto says = [prose = Unwrapped(walkthrough)](const std::string& text) {
    const bool found = prose.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "the README's first burn does not say: " << text;
    return found;
  };

  // The image, and the README's command that makes the Intel HEX file of it.
  TempDir dir;
  const std::vector<std::uint8_t> image = RandomBytes(0x8000, 19);
  WriteBytes(dir.path() / "firmware.bin", image);
  const std::string make = FirstShellCommand(walkthrough);
  ASSERT_EQ(make.rfind("srec_cat firmware.bin ", 0), 0u) << make;
  const CommandResult made = RunShell("cd " + ShellQuote(dir.path().string()) + " && " + make);
  ASSERT_EQ(made.status, 0) << make << ": " << made.output;

  // "Start `kv5136 --com1 sim` in the directory that holds `FIRMWARE.HEX`".
  std::smatch start;
  ASSERT_TRUE(std::regex_search(walkthrough, start, std::regex("Start `kv5136 ([^`]*)`")));
  std::vector<std::string> args;
  std::istringstream words(start[1].str());
  for (std::string word; words >> word;) args.push_back(word);
  TmuxSession s(dir.path(), args);
  ASSERT_TRUE(says("press any key at the banner"));
  ASSERT_TRUE(PastBanner(s));

  ASSERT_TRUE(says("1. `T`, Enter, `A11`, Enter: the type is 27256"));
  ASSERT_TRUE(s.command('T'));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT TYPE:", "A11"}}));
  ASSERT_TRUE(says("(DEVICE ADDR 0000, LENGTH/SIZE 8000, BUFFER ADDR 0000)"));
  ASSERT_TRUE(
      s.waitForRow(0, "         MODE     :EPROM       RS232 PORT:COM1          DEVICE ADDR:0000"));
  ASSERT_TRUE(
      s.waitForRow(1, "         TYPE     :27256       BAUD RATE :9600          LENGTH/SIZE:8000"));
  ASSERT_TRUE(
      s.waitForRow(2, "         LAST ADDR:7FFF        ALGORITHM :INTEL         BUFFER ADDR:0000"));

  ASSERT_TRUE(says("2. `L`, Enter, `I`, Enter, base address `0`, Enter, `FIRMWARE.HEX`, Enter"));
  ASSERT_TRUE(s.command('L'));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT DATA FORMAT: ", "I"},
                                {"BASE ADDRESS (relative to buffer 0000) :", "0"},
                                {"FILE NAME :", "FIRMWARE.HEX"}}));
  ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  EXPECT_EQ(s.row(23), "") << "the load said something";
  EXPECT_EQ(s.row(24), "") << "the load said something";

  ASSERT_TRUE(says("3. `B`, Enter: \"...  BLANK OK  ...\"."));
  ASSERT_TRUE(s.command('B'));
  ASSERT_TRUE(s.waitFor("...  BLANK OK  ..."));
  ASSERT_TRUE(says("`W`, Enter: \"...  WRITE OK  ...\"."));
  ASSERT_TRUE(s.command('W'));
  ASSERT_TRUE(s.waitFor("...  WRITE OK  ..."));
  ASSERT_TRUE(says("`V`, Enter: \"...  VERIFY OK  ...\"."));
  ASSERT_TRUE(s.command('V'));
  ASSERT_TRUE(s.waitFor("...  VERIFY OK  ..."));

  ASSERT_TRUE(says("4. `R`, Enter reads the chip back into the buffer (\"ROM check-sum :\""));
  ASSERT_TRUE(s.command('R'));
  ASSERT_TRUE(s.waitFor("...  READ OK  ..."));
  EXPECT_TRUE(s.waitForRow(24, "                    ROM check-sum :" + CheckSumText(image)));
  ASSERT_TRUE(
      says("`S`, Enter, `B`, Enter, buffer address `0`, Enter, length `8000`, Enter, "
           "`COPY.BIN`, Enter saves it as a binary image"));
  ASSERT_TRUE(s.command('S'));
  ASSERT_TRUE(AnswerPrompts(s, {{"SELECT DATA FORMAT: ", "B"},
                                {"BUFFER ADDRESS :", "0"},
                                {"LENGTH :", "8000"},
                                {"FILE NAME :", "COPY.BIN"}}));
  ASSERT_TRUE(s.waitFor("         MODE     :EPROM"));
  EXPECT_EQ(s.row(23), "") << "the save said something";

  ASSERT_TRUE(says("5. `X`, Enter, `Y`, Enter."));
  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(AnswerPrompts(s, {{"Exit (Y/N) ?", "Y"}}));
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(ReadBytes(dir.path() / "COPY.BIN"), image);
}

}  // namespace
}  // namespace kv::test
