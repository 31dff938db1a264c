// What each menu command takes as a batch step, and the check of the steps against the menus
// and the fields that will take their answers.
#include "shell/batch_steps.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "buffer/formats.hpp"
#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/hex_digits.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "files/file_layer.hpp"
#include "pal/pattern_formats.hpp"
#include "platform/files/files.hpp"
#include "shell/menus.hpp"
#include "shell/option_screens.hpp"

namespace kv {

namespace {

enum class Answers : std::uint8_t {
  Typed,         // typed into the command's fields as they are
  Confirmation,  // Y or N to a "(Y/N) ?" question
  Choices,       // names of choices on the option screen
  ModeName,      // M: the mode to be in, or nothing to switch
};

// A menu command that is a step: how many answers it takes and what they are, for the
// messages. The editors (E) are not steps, nor is X: the run ends after its last step.
struct StepRule {
  char letter;
  Answers kind;
  std::uint8_t fewest;
  std::uint8_t most;
  std::string_view what;
};

// In the order of the command tables.
constexpr std::array<StepRule, 13> kEpromSteps = {{
    {'R', Answers::Typed, 0, 0, "no answers"},
    {'W', Answers::Typed, 0, 0, "no answers"},
    {'V', Answers::Typed, 0, 0, "no answers"},
    {'B', Answers::Typed, 0, 0, "no answers"},
    {'C', Answers::Typed, 0, 0, "no answers"},
    {'L', Answers::Typed, 3, 3, "the format, the address and the file name"},
    {'S', Answers::Typed, 4, 4, "the format, the buffer address, the length and the file name"},
    {'P', Answers::Typed, 2, 2, "the start and the end address"},
    {'A', Answers::Typed, 3, 3, "the device address, the length and the buffer address"},
    {'O', Answers::Choices, 0, 3, "an algorithm, a baud rate and a port, each at most once"},
    {'T', Answers::Typed, 1, 1, "the type code"},
    {'I', Answers::Confirmation, 0, 1, "Y or N, when DEFAULT.SYS exists"},
    {'M', Answers::ModeName, 0, 1, "EPROM or PAL, or nothing to switch the mode"},
}};

constexpr std::array<StepRule, 12> kPalSteps = {{
    {'R', Answers::Typed, 0, 0, "no answers"},
    {'W', Answers::Typed, 0, 0, "no answers"},
    {'V', Answers::Typed, 0, 0, "no answers"},
    {'B', Answers::Typed, 0, 0, "no answers"},
    {'Z', Answers::Confirmation, 1, 1, "Y or N"},
    {'L', Answers::Typed, 2, 2, "the format and the file name"},
    {'S', Answers::Typed, 2, 2, "the format and the file name"},
    {'P', Answers::Typed, 0, 0, "no answers"},
    {'O', Answers::Choices, 0, 3, "a brand, a baud rate and a port, each at most once"},
    {'T', Answers::Typed, 1, 1, "the type code"},
    {'I', Answers::Confirmation, 0, 1, "Y or N, when DEFAULT.SYS exists"},
    {'M', Answers::ModeName, 0, 1, "EPROM or PAL, or nothing to switch the mode"},
}};

std::span<const StepRule> StepsOf(Mode mode) {
  if (mode == Mode::Pal) return kPalSteps;
  return kEpromSteps;
}

std::string_view ModeName(Mode mode) {
  return mode == Mode::Pal ? "PAL" : "EPROM";
}

const StepRule* FindRule(Mode mode, char letter) {
  for (const StepRule& rule : StepsOf(mode))
    if (rule.letter == letter) return &rule;
  return nullptr;
}

// The index of the letter in the mode's command table.
std::optional<std::size_t> CommandIndex(Mode mode, char letter) {
  const auto table = mode == Mode::Pal ? PalCommandTable() : EpromCommandTable();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].letter == letter) return i;
  return std::nullopt;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// A key that the keyboard can type into a field: a printable ASCII character.
bool Typeable(std::string_view word) {
  for (char c : word)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      return false;
  return true;
}

// Why the letter is no step of the mode's menu.
std::string NoStep(Mode mode, char letter) {
  const std::string name(1, letter);
  if (letter == 'E') return "the editors are not steps";
  if (letter == 'X') return "X is no step: the run ends after its last step";
  // C has a rule: it is refused only where the menu hides it.
  if (letter == 'C' && mode == Mode::Eprom) return "the EPROM menu offers no C for this type";
  if (CommandIndex(mode, letter))
    return "the " + std::string(ModeName(mode)) + " menu offers no " + name;
  const Mode other = mode == Mode::Pal ? Mode::Eprom : Mode::Pal;
  if (FindRule(other, letter) != nullptr)
    return name + " is a command of " + std::string(ModeName(other)) + " mode; the run is in " +
           std::string(ModeName(mode)) + " mode here";
  return name + " is no command of the " + std::string(ModeName(mode)) + " menu";
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Why an answer is refused, naming it: "'A16': PAL type A16 is not offered by brand NS".
using Refusal = std::optional<std::string>;
Refusal Refuse(std::string_view answer, std::string_view why) {
  // Appended piece by piece: g++ 12 sees a false overlap in a chain of + here (-Wrestrict).
  std::string text = "'";
  text += answer;
  text += "': ";
  text += why;
  return text;
}

// A file name as the file-name entry takes it: [D:]NAME[.EXT], 1-8 letters or digits and 0-3
// after the dot.
struct FileName {
  std::uint8_t drive = 0;
  std::string name;  // NAME or NAME.EXT, as typed
};

std::optional<FileName> ParseFileName(std::string_view word) {
  FileName file;
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (word.size() >= 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]))) {
    file.drive =
        static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(word[0])) - 'A' + 1);
    word.remove_prefix(2);
  }
  const std::size_t dot = word.find('.');
  const std::string_view name = word.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : word.substr(dot + 1);
  if (name.empty() || name.size() > 8 || ext.size() > 3) return std::nullopt;
  for (char c : name)
    if (!alnum(c)) return std::nullopt;
  for (char c : ext)
    if (!alnum(c)) return std::nullopt;
  file.name = std::string(name);
  if (!ext.empty()) {
    file.name += '.';
    file.name += ext;
  }
  return file;
}

Refusal FileNameRefusal(std::string_view word) {
  std::string why =
      "a file name is 1-8 letters or digits, a dot and 0-3 more, with an optional drive letter "
      "(A:FW.HEX)";
  if (const std::size_t slash = word.rfind('/'); slash != std::string_view::npos)
    why += "; map a directory with --drive A=" +
           std::string(slash == 0 ? word.substr(0, 1) : word.substr(0, slash));
  return Refuse(word, why);
}

// A hex field's answer: 1-4 hexadecimal digits.
Refusal HexField(std::string_view word, std::string_view what, std::uint16_t& value) {
  if (word.empty() || word.size() > 4 ||
      word.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return Refuse(word, std::string(what) + " is 1-4 hexadecimal digits");
  value = static_cast<std::uint16_t>(std::stoul(std::string(word), nullptr, 16));
  return std::nullopt;
}

// What the steps before a step have set, as far as the checks of its answers need it.
struct RunState {
  Mode mode = Mode::Eprom;
  const EpromTypeInfo* eprom = nullptr;  // the EPROM type: its last address and menu kind
  std::uint8_t palBrand = 1;
  FileSystem* files = nullptr;
  std::set<std::pair<std::uint8_t, std::string>> saved;  // files that earlier S steps write
};

Refusal FormatAnswer(const RunState& s, std::string_view word, FileAction action,
                     const FileFormat*& format) {
  const FormatTable table = s.mode == Mode::Pal ? PatternFormats() : BufferFormats();
  std::string offered;
  format = nullptr;
  for (const FileFormat& f : table) {
    if ((action == FileAction::Load ? f.reader : f.writer) == nullptr) continue;
    if (word.size() == 1 && std::toupper(static_cast<unsigned char>(word[0])) == f.letter)
      format = &f;
    offered +=
        std::string(offered.empty() ? "" : ", ") + f.letter + " (" + std::string(f.name) + ")";
  }
  if (format != nullptr) return std::nullopt;
  return Refuse(word, std::string(action == FileAction::Load ? "a load" : "a save") + " in " +
                          std::string(ModeName(s.mode)) + " mode takes the format " + offered);
}

Refusal Readable(const RunState& s, std::string_view word, const FileName& file) {
  if (s.saved.count({file.drive, Upper(file.name)}) != 0 || s.files == nullptr) return std::nullopt;
  if (auto opened = s.files->open(file.drive, file.name)) {
    opened->closeUnchanged();
    return std::nullopt;
  }
  const std::string where =
      file.drive == 0 ? std::string("in the current directory")
                      : "on drive " + std::string(1, static_cast<char>('A' + file.drive - 1)) + ":";
  return Refuse(word, "there is no such file to read " + where);
}

// L: the format, the address (EPROM mode) and a file that can be read.
Refusal CheckLoad(const RunState& s, const std::vector<std::string>& given) {
  const FileFormat* format = nullptr;
  if (Refusal r = FormatAnswer(s, given[0], FileAction::Load, format)) return r;
  std::uint16_t address = 0;
  if (s.mode == Mode::Eprom)
    if (Refusal r = HexField(
            given[1],
            format->loadAddress == LoadAddress::Target ? "the buffer address" : "the base address",
            address))
      return r;
  const std::string& word = given.back();
  const auto file = ParseFileName(word);
  if (!file) return FileNameRefusal(word);
  return Readable(s, word, *file);
}

// S: the format, the block (EPROM mode) and the file's name, which later loads may read.
Refusal CheckSave(RunState& s, const std::vector<std::string>& given) {
  const FileFormat* format = nullptr;
  if (Refusal r = FormatAnswer(s, given[0], FileAction::Save, format)) return r;
  std::uint16_t value = 0;
  if (s.mode == Mode::Eprom) {
    if (Refusal r = HexField(given[1], "the buffer address", value)) return r;
    if (Refusal r = HexField(given[2], "the length", value)) return r;
  }
  const auto file = ParseFileName(given.back());
  if (!file) return FileNameRefusal(given.back());
  s.saved.insert({file->drive, Upper(file->name)});
  return std::nullopt;
}

// P in EPROM mode: the start and the end address, the end not below the start.
Refusal CheckPrint(const std::vector<std::string>& given) {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  if (Refusal r = HexField(given[0], "the start address", start)) return r;
  if (Refusal r = HexField(given[1], "the end address", end)) return r;
  if (end < start)
    return Refuse(given[1], "the end address is below the start address " + HexText(start, 4));
  return std::nullopt;
}

// A: the device address, the length and the buffer address, by the rules of the window: it
// lies on the device, and in the buffer without running past FFFF.
Refusal CheckWindow(const RunState& s, const std::vector<std::string>& given) {
  std::uint16_t device = 0;
  std::uint16_t length = 0;
  std::uint16_t buffer = 0;
  const std::string type = "the " + std::string(s.eprom->name);
  const unsigned last = s.eprom->lastAddress;
  if (Refusal r = HexField(given[0], "the device address", device)) return r;
  if (device > last)
    return Refuse(given[0], "the device address is past the last address " + HexText(last, 4) +
                                " of " + type);
  if (Refusal r = HexField(given[1], "the length", length)) return r;
  const unsigned span = static_cast<std::uint16_t>(length - 1);
  const std::string bytes = length == 0 ? "0000 (65,536)" : HexText(length, 4);
  if (span + device > last)
    return Refuse(given[1], "a window of " + bytes + " bytes from device address " +
                                HexText(device, 4) + " runs past the last address " +
                                HexText(last, 4) + " of " + type);
  if (Refusal r = HexField(given[2], "the buffer address", buffer)) return r;
  if (span + buffer > 0xFFFF)
    return Refuse(given[2], "a window of " + bytes + " bytes from buffer address " +
                                HexText(buffer, 4) + " runs past the buffer's end FFFF");
  return std::nullopt;
}

// T in EPROM mode: a menu code of the catalogue; the type it gives rules the steps after it.
Refusal CheckEpromType(RunState& s, std::string_view code) {
  for (const EpromTypeInfo& info : EpromCatalogue)
    if (Upper(code) == info.code) {
      s.eprom = &info;
      return std::nullopt;
    }
  return Refuse(code,
                "no EPROM type has the code " + Upper(code) + " (A1-A15, B1-B4: see --list-types)");
}

// T in PAL mode: a menu code of the catalogue screen that the brand offers.
Refusal CheckPalType(const RunState& s, std::string_view code) {
  const std::string upper = Upper(code);
  for (std::size_t c = 0; c < PinClassShapes.size(); ++c) {
    const auto pinClass = static_cast<std::uint8_t>(c);
    const PinClassShape& group = PinClassShapes[c];
    for (int n = 1; n <= group.menuCodes; ++n) {
      if (upper != group.group + std::to_string(n)) continue;
      if (!BrandExcludes(s.palBrand, pinClass, n)) return std::nullopt;
      bool someBrand = false;
      for (std::size_t b = 1; b <= PalBrands.size(); ++b)
        someBrand = someBrand || !BrandExcludes(static_cast<std::uint8_t>(b), pinClass, n);
      if (!someBrand) return Refuse(code, "PAL type " + upper + " is offered by neither brand");
      // A brand outside 1-2 (only a hand-made DEFAULT.SYS holds one) offers what both offer.
      return Refuse(code, "PAL type " + upper + " is not offered by brand " +
                              std::string(PalBrandWord(s.palBrand)));
    }
  }
  return Refuse(code, "no PAL type has the code " + upper + " (A1-A19, B1-B18: see --list-types)");
}

// The answers of a Typed step, checked for what its command's fields take.
Refusal CheckTyped(RunState& s, char letter, const std::vector<std::string>& given) {
  const bool pal = s.mode == Mode::Pal;
  switch (letter) {
    case 'L':
      return CheckLoad(s, given);
    case 'S':
      return CheckSave(s, given);
    case 'P':
      return pal ? std::nullopt : CheckPrint(given);
    case 'A':
      return CheckWindow(s, given);
    case 'T':
      return pal ? CheckPalType(s, given[0]) : CheckEpromType(s, given[0]);
    default:
      return std::nullopt;
  }
}

}  // namespace

namespace {

// The choices of an O step as the letters typed on the option screen's one line; a brand
// chosen rules the PAL types of the steps after it.
Refusal CheckChoices(RunState& s, const std::vector<std::string>& given, std::string& letters) {
  std::array<bool, 3> taken{};
  for (const std::string& word : given) {
    const auto choice = FindOptionLetter(s.mode, word);
    if (!choice)
      return "the " + std::string(ModeName(s.mode)) + " option screen has no choice '" + word + "'";
    if (taken[choice->group]) return "'" + word + "' is a second choice of its kind";
    taken[choice->group] = true;
    letters += choice->letter;
    // The brands' letters follow their PalBrand numbers: A MMI, B NS standard.
    if (s.mode == Mode::Pal && choice->group == 0)
      s.palBrand = static_cast<std::uint8_t>(choice->letter - 'A' + 1);
  }
  return std::nullopt;
}

// The answers of a step of `rule`, into `step`; the state moves on as the step will move it.
Refusal PlanAnswers(RunState& s, const StepRule& rule, const std::vector<std::string>& given,
                    PlannedStep& step) {
  switch (rule.kind) {
    case Answers::Typed:
      step.answers = given;
      return CheckTyped(s, step.letter, given);
    case Answers::Confirmation:
      for (const std::string& word : given) {
        const int answer = std::toupper(static_cast<unsigned char>(word[0]));
        if (word.size() != 1 || (answer != 'Y' && answer != 'N'))
          return std::string("the answer to a (Y/N) question is Y or N");
      }
      step.answers = given;
      return std::nullopt;
    case Answers::Choices: {
      // All choices on the one input line, then Enter, even with none.
      std::string letters;
      if (Refusal r = CheckChoices(s, given, letters)) return r;
      step.answers = {letters};
      return std::nullopt;
    }
    case Answers::ModeName: {
      const Mode other = s.mode == Mode::Pal ? Mode::Eprom : Mode::Pal;
      if (!given.empty() && Upper(given[0]) != ModeName(s.mode) &&
          Upper(given[0]) != ModeName(other))
        return Refuse(given[0], "M takes EPROM or PAL, or nothing to switch the mode");
      step.staysInMode = !given.empty() && Upper(given[0]) == ModeName(s.mode);
      if (!step.staysInMode) s.mode = other;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// One step: its letter against the menu of the mode it runs in, then its answers.
Refusal PlanStep(RunState& s, const std::vector<std::string>& words, PlannedStep& step) {
  if (words.empty()) return std::string("a step begins with a command letter");
  const std::string& head = words.front();
  if (head.size() != 1 || !std::isalpha(static_cast<unsigned char>(head[0])))
    return std::string("a step begins with a command letter and a blank");
  step.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
  step.mode = s.mode;
  const StepRule* rule = FindRule(s.mode, step.letter);
  const auto index = CommandIndex(s.mode, step.letter);
  const bool hidden = s.mode == Mode::Eprom && index && IsHiddenCommand(s.eprom->menuKind, *index);
  if (rule == nullptr || hidden) return NoStep(s.mode, step.letter);

  const std::vector<std::string> given(words.begin() + 1, words.end());
  if (given.size() < rule->fewest || given.size() > rule->most)
    return std::string(1, step.letter) + " takes " + std::string(rule->what);
  for (const std::string& word : given)
    if (!Typeable(word)) return "'" + word + "' holds a key that cannot be typed";
  // The option screen always asks for its one line of letters.
  step.asked = rule->kind == Answers::Choices ? 1 : rule->fewest;
  return PlanAnswers(s, *rule, given, step);
}

}  // namespace

BatchPlan PlanBatchSteps(const std::vector<std::string>& steps, const PlanStart& start) {
  RunState state;
  state.mode = start.mode;
  // A type number outside the catalogue (a hand-made DEFAULT.SYS) runs as the default type.
  state.eprom = FindEpromType(start.epromType);
  if (state.eprom == nullptr) state.eprom = FindEpromType(kDefaultEpromType);
  state.palBrand = start.palBrand;
  state.files = start.files;
  BatchPlan plan;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const std::vector<std::string> words = Words(steps[n]);
    PlannedStep step;
    for (const std::string& word : words) step.text += (step.text.empty() ? "" : " ") + word;
    if (Refusal why = PlanStep(state, words, step)) {
      plan.error = "step " + std::to_string(n + 1) + " '" + steps[n] + "': " + *why;
      plan.refusedStep = n;
      plan.steps.clear();
      return plan;
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace kv
