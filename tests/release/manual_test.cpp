// The manual page: groff formats it without a warning, it quotes the program's messages as
// they stand on the screen, and it (like the README) documents every option that --help lists.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "shell/error_messages.hpp"
#include "support/process.hpp"

namespace kv::test {
namespace {

const std::string kSourceDir = KV_SOURCE_DIR;
const std::string kManual = kSourceDir + "/docs/kv5136.1";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> HelpOptions() {
  std::set<std::string> options;
  const std::string help = UsageText("kv5136");
  const std::regex option("--[a-z][a-z0-9-]*");
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert(it->str());
  return options;
}

TEST(Manual, FormatsWithoutWarnings) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff (groff-base) is not installed";
  // As printed, and as man shows it on the 80-column terminal the program is made for.
  for (const std::string device : {"", "-Tascii -rLL=78n "}) {
    const CommandResult check = RunShell("groff -ww -man -z " + device + ShellQuote(kManual));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_EQ(check.output, "") << "groff " << device << "warns about " << kManual;
  }
}

// The manual quotes the program's messages as the screen shows them, so that a log can be
// searched for the manual's text: rendered at three widths, every error message of the
// program's table, and the result lines the page quotes, stand on one line with their blanks
// as they are, neither adjusted, hyphenated nor broken.
TEST(Manual, QuotesTheProgramsMessagesVerbatim) {
  if (!HaveProgram("groff")) GTEST_SKIP() << "groff (groff-base) is not installed";
  const std::vector<std::string_view> errors = ErrorMessagesAsShown();
  std::vector<std::string> messages(errors.begin(), errors.end());
  ASSERT_GT(messages.size(), 20u);
  for (const char* result : {"...  READ OK  ...", "...  WRITE OK  ...", "...  VERIFY OK  ...",
                             "...  BLANK OK  ...", "...  VERIFY ERROR  ..."})
    messages.emplace_back(result);
  for (const int width : {65, 78, 118}) {
    const CommandResult page = RunShell("groff -man -Tascii -P-cbou -rLL=" + std::to_string(width) +
                                        "n " + ShellQuote(kManual) + " 2>/dev/null");
    ASSERT_EQ(page.status, 0) << page.output;
    for (const std::string& message : messages)
      EXPECT_NE(page.output.find(message), std::string::npos)
          << "\"" << message << "\" does not stand as it is in the manual at " << width
          << " columns";
  }
}

TEST(Manual, DocumentsEveryOptionOfTheHelp) {
  const std::string manual = ReadText(kManual);
  ASSERT_FALSE(manual.empty()) << kManual;
  const std::set<std::string> options = HelpOptions();
  ASSERT_GT(options.size(), 3u);
  for (const std::string& option : options) {
    // roff writes a minus sign as \-.
    const std::string roff = std::regex_replace(option, std::regex("-"), "\\-");
    EXPECT_NE(manual.find(roff), std::string::npos) << option << " is not in the manual";
  }
}

TEST(Readme, DocumentsEveryOptionOfTheHelp) {
  const std::string readme = ReadText(kSourceDir + "/README.md");
  ASSERT_FALSE(readme.empty());
  for (const std::string& option : HelpOptions())
    EXPECT_NE(readme.find(option), std::string::npos) << option << " is not in README.md";
}

// The program takes its version from the build; the two documents write it out (the README in
// the package's name, with its Debian revision).
TEST(Manual, AndReadmeNameTheBuildsVersion) {
  EXPECT_NE(ReadText(kManual).find("\"kv5136 " KV_VERSION "\""), std::string::npos) << kManual;
  EXPECT_NE(ReadText(kSourceDir + "/README.md")
                .find("kv5136_" KV_VERSION "-" KV_DEB_RELEASE "_amd64.deb"),
            std::string::npos);
}

}  // namespace
}  // namespace kv::test
