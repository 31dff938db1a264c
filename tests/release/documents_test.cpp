// The three documents a user reads about the command line agree with each other and with the
// program: --help, the manual page's OPTIONS and EXIT STATUS, and the README's tables of
// options and exit statuses list the same options and the same statuses. Each document is
// read where it lists them, so an option or status added to one and not the others fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.hpp"
#include "console/console.hpp"
#include "shell/batch_steps.hpp"
#include "shell/program.hpp"

namespace kv::test {
namespace {

const std::string kSourceDir = KV_SOURCE_DIR;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What one document lists.
struct Listed {
  std::set<std::string> options;
  std::set<int> statuses;
};

// The options named in `text` ("--com1 DEVICE|sim|none, -h"). A numbered family written as a
// range ("--com1 ... --com4") stands for every member.
void AddOptions(const std::string& text, std::set<std::string>& options) {
  static const std::regex option("(^|[^A-Za-z0-9-])(--?[a-z][a-z0-9-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it)
    options.insert((*it)[2].str());
  std::map<std::string, std::pair<int, int>> families;
  static const std::regex numbered("(.*[a-z])([0-9])");
  for (const std::string& o : options) {
    std::smatch m;
    if (!std::regex_match(o, m, numbered)) continue;
    const int n = std::stoi(m[2].str());
    auto [it, fresh] = families.try_emplace(m[1].str(), n, n);
    it->second = {std::min(it->second.first, n), std::max(it->second.second, n)};
  }
  for (const auto& [stem, range] : families)
    for (int n = range.first; n <= range.second; ++n) options.insert(stem + std::to_string(n));
}

void AddStatuses(const std::string& text, std::set<int>& statuses) {
  static const std::regex number("\\b[0-9]+\\b");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    statuses.insert(std::stoi(it->str()));
}

// --help: an option line starts with two blanks and a dash, its options standing before the
// first gap of two blanks; the statuses are the lines under "Exit status:" that start with
// two blanks and a number.
Listed FromHelp(const std::string& help) {
  Listed listed;
  bool inStatuses = false;
  static const std::regex optionLine("  (-.*?)(  .*)?");
  static const std::regex statusLine("  ([0-9]+(, [0-9]+)*)(  .*)?");
  for (const std::string& line : Lines(help)) {
    std::smatch m;
    if (line == "Exit status:") {
      inStatuses = true;
    } else if (inStatuses && std::regex_match(line, m, statusLine)) {
      AddStatuses(m[1].str(), listed.statuses);
    } else if (inStatuses && line.rfind("  ", 0) != 0) {
      inStatuses = false;
    } else if (!inStatuses && std::regex_match(line, m, optionLine)) {
      AddOptions(m[1].str(), listed.options);
    }
  }
  return listed;
}

// A roff line as text: fonts, zero-width characters and the macro name dropped, \- as a dash.
std::string RoffText(std::string line) {
  line = std::regex_replace(line, std::regex("^\\.[A-Z]+ ?"), "");
  line = std::regex_replace(line, std::regex("\\\\f[BIRP]|\\\\&|\\\\\\||\\\\c$"), "");
  line = std::regex_replace(line, std::regex("\\\\-"), "-");
  return std::regex_replace(line, std::regex("\\\\~"), " ");
}

// The manual page: the tags of the paragraphs (the line after .TP, with the lines it continues
// with \c) of the OPTIONS and EXIT STATUS sections.
Listed FromManual(const std::string& roff) {
  Listed listed;
  std::string section;
  bool inTag = false;
  for (const std::string& line : Lines(roff)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      inTag = false;
      continue;
    }
    if (line.rfind(".TP", 0) == 0) {
      inTag = true;
      continue;
    }
    if (!inTag) continue;
    if (section == "OPTIONS") AddOptions(RoffText(line), listed.options);
    if (section == "EXIT STATUS") AddStatuses(RoffText(line), listed.statuses);
    inTag = line.size() >= 2 && line.compare(line.size() - 2, 2, "\\c") == 0;
  }
  return listed;
}

// The README: under "## Options", the first cells of the table headed "Option" and of the
// table headed "Exit status" (or "Status").
Listed FromReadme(const std::string& markdown) {
  Listed listed;
  bool inOptions = false;
  std::string table;  // the heading of the table being read
  static const std::regex row("\\| *([^|]*?) *\\|.*");
  for (const std::string& line : Lines(markdown)) {
    if (line.rfind("## ", 0) == 0) inOptions = line == "## Options";
    std::smatch m;
    if (!inOptions || !std::regex_match(line, m, row)) {
      table.clear();
      continue;
    }
    const std::string cell = m[1].str();
    if (table.empty()) {
      table = cell;
    } else if (table == "Option" && cell.rfind("---", 0) != 0) {
      AddOptions(cell, listed.options);
    } else if ((table == "Exit status" || table == "Status") && cell.rfind("---", 0) != 0) {
      AddStatuses(cell, listed.statuses);
    }
  }
  return listed;
}

// The items in order, with a blank between two.
template <typename Item>
std::string Joined(const std::set<Item>& items) {
  std::ostringstream text;
  for (const Item& item : items) text << (text.tellp() > 0 ? " " : "") << item;
  return text.str();
}

struct Documents {
  Listed help = FromHelp(UsageText("kv5136"));
  Listed manual = FromManual(ReadText(kSourceDir + "/docs/kv5136.1"));
  Listed readme = FromReadme(ReadText(kSourceDir + "/README.md"));
};

TEST(Documents, HelpManualAndReadmeListTheSameOptions) {
  const Documents d;
  // The help names itself both ways, and the program's options are more than a handful.
  ASSERT_TRUE(d.help.options.count("--help") && d.help.options.count("-h") &&
              d.help.options.count("--version"))
      << Joined(d.help.options);
  ASSERT_GT(d.help.options.size(), 10u) << Joined(d.help.options);
  EXPECT_EQ(Joined(d.manual.options), Joined(d.help.options))
      << "the manual's OPTIONS and --help differ";
  EXPECT_EQ(Joined(d.readme.options), Joined(d.help.options))
      << "the README's table of options and --help differ";
}

TEST(Documents, HelpManualAndReadmeListTheSameExitStatuses) {
  const Documents d;
  EXPECT_EQ(Joined(d.manual.statuses), Joined(d.help.statuses))
      << "the manual's EXIT STATUS and --help differ";
  EXPECT_EQ(Joined(d.readme.statuses), Joined(d.help.statuses))
      << "the README's table of exit statuses and --help differ";
}

// --help is read on the 80-column terminal the program is made for: no line wraps there.
TEST(Documents, HelpFitsEightyColumns) {
  const std::vector<std::string> lines = Lines(UsageText("kv5136"));
  ASSERT_GT(lines.size(), 20u);
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_LE(lines[i].size(), 80u) << "line " << i + 1 << " of --help: " << lines[i];
}

// Every option the documents list is one the program takes, and every status the program can
// end with is listed: a confirmed exit, an internal error (an exception that reaches main), a
// refused start, Ctrl-C, the signals that end it (128 + the signal), and no serial port.
TEST(Documents, ListTheProgramsOwnOptionsAndStatuses) {
  const Documents d;
  for (const std::string& option : d.help.options) {
    const ParsedCommandLine parsed = ParseCommandLine({option});
    EXPECT_EQ(parsed.error.rfind("unrecognized option", 0), std::string::npos)
        << option << ": " << parsed.error;
  }
  const std::set<int> program = {
      kExitOk,       1,          2, kBreakStatus, 128 + SIGHUP, 128 + SIGINT, 128 + SIGQUIT,
      128 + SIGTERM, kExitNoPort};
  for (const int status : program)
    EXPECT_EQ(d.help.statuses.count(status), 1u)
        << "status " << status << " is not in --help: " << Joined(d.help.statuses);
}

// The README's Layout: the first and last cells of the rows of the table headed "Room", as
// "directory: below..." with the rooms below it one blank apart ("—" for none).
std::vector<std::string> ReadmeRooms(const std::string& markdown) {
  std::vector<std::string> rooms;
  bool inLayout = false;
  bool inTable = false;
  static const std::regex row("\\| *`([^`]*)/` *\\|.*\\| *([^|]*?) *\\|");
  for (const std::string& line : Lines(markdown)) {
    if (line.rfind("## ", 0) == 0) inLayout = line == "## Layout";
    if (line.rfind("|", 0) != 0) inTable = false;
    if (inLayout && line.rfind("| Room |", 0) == 0) inTable = true;
    std::smatch m;
    if (!inTable || !std::regex_match(line, m, row)) continue;
    const std::string below = m[2].str() == "\xE2\x80\x94" ? "" : m[2].str();
    rooms.push_back(m[1].str() + ":" + (below.empty() ? "" : " ") +
                    std::regex_replace(below, std::regex(", *"), " "));
  }
  return rooms;
}

// The build's room order (entries "name directory below...", "|" between them) from the top
// down, in the README's form.
std::vector<std::string> BuildRooms() {
  std::vector<std::string> rooms;
  std::istringstream order(KV_ROOM_ORDER);
  for (std::string entry; std::getline(order, entry, '|');) {
    std::istringstream words(entry);
    std::string name, directory, below, room;
    words >> name >> directory;
    room = directory + ":";
    while (words >> below) room += " " + below;
    rooms.insert(rooms.begin(), room);
  }
  return rooms;
}

// The README's Layout names the rooms in the build's order, each with the rooms right below it.
TEST(Documents, ReadmeLayoutShowsTheBuildsRoomOrder) {
  const std::vector<std::string> build = BuildRooms();
  ASSERT_GT(build.size(), 5u);
  EXPECT_EQ(ReadmeRooms(ReadText(kSourceDir + "/README.md")), build);
}

// The words of a command line as the shell splits them: blanks between words, and '...'
// holding blanks.
std::vector<std::string> ShellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(std::exchange(word, {}));
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// The batch runs a document shows: its example lines that start with "kv5136 " and hold
// --batch, continued lines joined. `continuation` ends a line that goes on.
std::set<std::string> BatchExamples(const std::vector<std::string>& lines,
                                    const std::string& continuation) {
  std::set<std::string> examples;
  std::string command;
  for (std::string line : lines) {
    if (command.empty() && line.rfind("kv5136 ", 0) != 0) continue;
    const bool continued =
        line.size() >= continuation.size() &&
        line.compare(line.size() - continuation.size(), continuation.size(), continuation) == 0;
    if (continued) line.resize(line.size() - continuation.size());
    if (!command.empty()) command += ' ';
    command += std::regex_replace(line, std::regex("^ +| +$"), "");
    if (continued) continue;
    if (command.find(" --batch ") != std::string::npos) examples.insert(command);
    command.clear();
  }
  return examples;
}

// The lines of a section: the README's from its "## " heading to the next, the manual's from
// its .SH to the next, as text (each roff line as RoffText reads it, with \(aq as ').
std::vector<std::string> ReadmeSection(const std::string& markdown, const std::string& heading) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : Lines(markdown)) {
    if (line.rfind("## ", 0) == 0) in = line == "## " + heading;
    if (in) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> ManualSection(const std::string& roff, const std::string& name) {
  std::vector<std::string> lines;
  bool in = false;
  for (const std::string& line : Lines(roff)) {
    if (line.rfind(".SH ", 0) == 0) in = line == ".SH " + name;
    if (in && line.rfind(".", 0) != 0)
      lines.push_back(std::regex_replace(RoffText(line), std::regex("\\\\\\(aq"), "'"));
  }
  return lines;
}

// Every document of docs/ is named in the README's list of documents, which is where a reader
// of the source tree or of the installed documents looks for them.
TEST(Documents, TheReadmeListsEveryDocument) {
  std::string listed;
  for (const std::string& line : ReadmeSection(ReadText(kSourceDir + "/README.md"), "Documents"))
    listed += line + "\n";
  ASSERT_FALSE(listed.empty()) << "README.md has no section Documents";
  for (const auto& entry : std::filesystem::directory_iterator(kSourceDir + "/docs")) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".md" && name != "kv5136.1") continue;
    EXPECT_NE(listed.find("`docs/" + name + "`"), std::string::npos) << name;
  }
}

// The README's batch runs and the manual's are the same commands, and each is one the program
// takes: its options parse, and its steps pass the checks made before a run.
TEST(Documents, ReadmeAndManualShowTheSameBatchRunsAndEachIsTaken) {
  const std::string roff = ReadText(kSourceDir + "/docs/kv5136.1");
  const auto readme =
      BatchExamples(ReadmeSection(ReadText(kSourceDir + "/README.md"), "Batch runs"), " \\");
  const auto manual = BatchExamples(ManualSection(roff, "BATCH"), " \\e");
  ASSERT_GE(readme.size(), 4u) << Joined(readme);
  EXPECT_EQ(Joined(manual), Joined(readme));
  auto examples = manual;
  for (const std::string& e : BatchExamples(ManualSection(roff, "EXAMPLES"), " \\e"))
    examples.insert(e);
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    const std::vector<std::string> words = ShellWords(example);
    const ParsedCommandLine parsed = ParseCommandLine({words.begin() + 1, words.end()});
    ASSERT_TRUE(parsed.line && parsed.line->batch) << parsed.error;
    EXPECT_EQ(PlanBatchSteps(*parsed.line->batch, PlanStart{}).error, "");
  }
}

// The steps --help gives as examples are steps a run takes.
TEST(Documents, TheHelpsExampleStepsAreTaken) {
  const std::string help = UsageText("kv5136");
  const std::string from = help.substr(help.find("--batch STEP..."));
  const std::string text = from.substr(0, from.find("--timeout"));
  static const std::regex quoted("'([A-Z][^']*)'");
  std::vector<std::string> steps;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted);
       it != std::sregex_iterator(); ++it)
    steps.push_back((*it)[1].str());
  ASSERT_GE(steps.size(), 4u);
  for (const std::string& step : steps) {
    // Each on its own, in the mode whose menu has it.
    const bool pal = step.rfind("Z ", 0) == 0;
    PlanStart start;
    start.mode = pal ? Mode::Pal : Mode::Eprom;
    EXPECT_EQ(PlanBatchSteps({step}, start).error, "") << step;
  }
}

}  // namespace
}  // namespace kv::test
