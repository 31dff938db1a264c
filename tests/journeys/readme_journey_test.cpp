// The README's first burn, followed as a new user follows it. Its shell block makes
// first-burn/ with a random 32 KiB image and the Intel HEX file of it and starts the program
// there; its steps, typed as written, end with COPY.BIN holding the image. Each step's keys
// are checked to stand in the README as typed here, so that the walkthrough and the journeys
// change together. One journey runs the built program as the block's last line does; the
// other starts from a fresh copy of the source tree in a shell, runs scripts/run.sh as the
// README says, and types every line of the block and of the steps itself.
#include <gtest/gtest.h>

#include <filesystem>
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

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's section of that heading, up to the next one.
std::string Section(const std::string& heading) {
  const std::string readme = ReadText(std::string(KV_SOURCE_DIR) + "/README.md");
  const std::size_t start = readme.find(heading + "\n");
  if (start == std::string::npos) return "";
  const std::size_t end = readme.find("\n## ", start + heading.size());
  return readme.substr(start, end - start);
}

// The text with its lines joined where they were wrapped.
std::string Unwrapped(const std::string& text) {
  return std::regex_replace(text, std::regex(" *\n+ *"), " ");
}

// The lines of the section's first shell block, comments after them dropped.
std::vector<std::string> ShellBlock(const std::string& section) {
  std::smatch m;
  std::vector<std::string> lines;
  if (!std::regex_search(section, m, std::regex("```sh\n([^`]*)```"))) return lines;
  std::istringstream in(m[1].str());
  for (std::string line; std::getline(in, line);) {
    line = std::regex_replace(line, std::regex(" *#.*$"), "");
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Walkthrough {
  std::string prose;                  // unwrapped
  std::vector<std::string> commands;  // the shell block, the program's start last
};

Walkthrough FirstBurn() {
  const std::string section = Section("## One burn with the simulated programmer");
  return {Unwrapped(section), ShellBlock(section)};
}

// The steps 1 to 5 on the program's screen, each checked to stand in the README as typed.
void FollowTheSteps(TmuxSession& s, const Walkthrough& w, const fs::path& dir) {
  const auto says = [&w](const std::string& text) {
    const bool found = w.prose.find(text) != std::string::npos;
    EXPECT_TRUE(found) << "the README's first burn does not say: " << text;
    return found;
  };
  ASSERT_TRUE(says("Press any key at the banner"));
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
  EXPECT_TRUE(s.waitForRow(
      24, "                    ROM check-sum :" + CheckSumText(ReadBytes(dir / "firmware.bin"))));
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
}

// The built program, started as the block's last line starts it, after the lines before it.
TEST(ReadmeJourney, TheFirstBurnAsWrittenEndsWithTheImageInCopyBin) {
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!HaveProgram("srec_cat")) GTEST_SKIP() << "srec_cat (srecord) is not installed";
  const Walkthrough w = FirstBurn();
  ASSERT_GE(w.commands.size(), 3u) << "README.md has no first burn";
  ASSERT_EQ(w.commands.front(), "mkdir -p first-burn && cd first-burn");
  ASSERT_EQ(w.commands.back().rfind("../build/kv5136 ", 0), 0u) << w.commands.back();

  TempDir clone;
  std::string prepare = "cd " + ShellQuote(clone.path().string());
  for (std::size_t i = 0; i + 1 < w.commands.size(); ++i) prepare += " && " + w.commands[i];
  const CommandResult made = RunShell(prepare);
  ASSERT_EQ(made.status, 0) << prepare << ": " << made.output;
  const fs::path dir = clone.path() / "first-burn";
  ASSERT_EQ(fs::file_size(dir / "firmware.bin"), 0x8000u);

  std::vector<std::string> args;
  std::istringstream words(w.commands.back());
  for (std::string word; words >> word;) args.push_back(word);
  args.erase(args.begin());
  TmuxSession s(dir, args);
  FollowTheSteps(s, w, dir);
  if (HasFatalFailure()) return;
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(ReadBytes(dir / "COPY.BIN"), ReadBytes(dir / "firmware.bin"));
}

// The tree a fresh clone holds: the files git tracks and those it would track, as they are
// now; every file but the build directories where the tree is no git checkout.
bool CopySourceTree(const fs::path& to) {
  const std::string source = KV_SOURCE_DIR;
  const CommandResult listed = RunShell("git -C " + ShellQuote(source) +
                                        " ls-files -z --cached --others --exclude-standard");
  std::vector<fs::path> files;
  if (listed.status == 0) {
    std::istringstream names(listed.output);
    for (std::string name; std::getline(names, name, '\0');) files.emplace_back(name);
  } else {
    for (auto it = fs::recursive_directory_iterator(source); it != fs::end(it); ++it) {
      const fs::path relative = fs::relative(it->path(), source);
      if (it.depth() == 0 && (relative.string().rfind("build", 0) == 0 || relative == ".git")) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files.push_back(relative);
    }
  }
  for (const fs::path& file : files) {
    std::error_code ec;
    if (!fs::exists(source / file, ec)) continue;  // removed, not yet committed
    fs::create_directories((to / file).parent_path());
    fs::copy_file(source / file, to / file, fs::copy_options::copy_symlinks, ec);
    if (ec) return false;
  }
  return !files.empty();
}

// The README from a fresh clone: scripts/run.sh as "Two commands" gives it, its program ended
// as the README says, then the first burn's block and steps typed into the shell, and cmp.
// Building the clone takes the better part of a minute; the optimised g++ build of the tests
// runs it, the others would only repeat it with the same compiler.
TEST(ReadmeJourney, AFreshCloneFollowsTheReadmeAsWritten) {
#if defined(KV_CHECKED) || defined(__clang__)
  GTEST_SKIP() << "run in the optimised g++ build of the tests";
#endif
  if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  if (!HaveProgram("srec_cat") || !HaveProgram("bash"))
    GTEST_SKIP() << "srec_cat (srecord) or bash is not installed";
  const std::string start = Section("## Two commands");
  ASSERT_EQ(ShellBlock(start).front(), "bash scripts/run.sh");
  ASSERT_NE(Unwrapped(start).find("X, Enter, Y, Enter ends it."), std::string::npos);
  const Walkthrough w = FirstBurn();
  ASSERT_GE(w.commands.size(), 3u) << "README.md has no first burn";

  TempDir home;
  const fs::path clone = home.path() / "kv5136";
  ASSERT_TRUE(CopySourceTree(clone));
  TmuxSession s(clone, TmuxSession::Shell{home.path()});
  ASSERT_TRUE(s.typeCommand("bash scripts/run.sh"));
  ASSERT_TRUE(s.waitFor("Press any key to continue ...", std::chrono::minutes(15)));
  ASSERT_TRUE(PastBanner(s));
  ASSERT_TRUE(s.command('X'));
  ASSERT_TRUE(AnswerPrompts(s, {{"Exit (Y/N) ?", "Y"}}));

  for (const std::string& command : w.commands) ASSERT_TRUE(s.typeCommand(command));
  const fs::path dir = clone / "first-burn";
  FollowTheSteps(s, w, dir);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(w.prose.find("Back in the shell, `cmp firmware.bin COPY.BIN` says nothing") !=
              std::string::npos);
  ASSERT_TRUE(s.typeCommand("cmp firmware.bin COPY.BIN"));
  ASSERT_TRUE(s.typeCommand("echo cmp said $?"));
  EXPECT_TRUE(s.waitFor("$ cmp firmware.bin COPY.BIN\n$ echo cmp said $?\ncmp said 0"));
  EXPECT_EQ(ReadBytes(dir / "COPY.BIN"), ReadBytes(dir / "firmware.bin"));
}

}  // namespace
}  // namespace kv::test
