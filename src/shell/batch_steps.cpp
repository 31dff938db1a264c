// What each menu command takes as a batch step, and the check of the steps against the menus.
#include "shell/batch_steps.hpp"

#include <array>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>

#include "devices/eprom_catalogue.hpp"
#include "shell/menus.hpp"
#include "shell/option_screens.hpp"

namespace kv {

namespace {

enum class Answers : std::uint8_t {
  Typed,         // typed into the command's fields as they are
  Confirmation,  // Y or N to a "(Y/N) ?" question
  Choices,       // names of choices on the option screen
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
    {'M', Answers::Typed, 0, 0, "no answers"},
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
    {'M', Answers::Typed, 0, 0, "no answers"},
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

// The menu kind that an EPROM type code gives, when it is one.
std::optional<std::uint8_t> MenuKindOfCode(std::string_view code) {
  for (const EpromTypeInfo& info : EpromCatalogue) {
    if (info.code.size() != code.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < code.size(); ++i)
      same = same && std::toupper(static_cast<unsigned char>(code[i])) == info.code[i];
    if (same) return info.menuKind;
  }
  return std::nullopt;
}

}  // namespace

BatchPlan PlanBatchSteps(const std::vector<std::string>& steps, Mode mode, std::uint8_t menuKind) {
  BatchPlan plan;
  // Unknown after a T step whose code the field will refuse: the run stops there anyway.
  std::optional<std::uint8_t> kind = menuKind;
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const std::vector<std::string> words = Words(steps[n]);
    PlannedStep step;
    for (const std::string& word : words) step.text += (step.text.empty() ? "" : " ") + word;
    auto refuse = [&](const std::string& why) {
      plan.error = "step " + std::to_string(n + 1) + " '" + steps[n] + "': " + why;
      plan.steps.clear();
      return plan;
    };
    if (words.empty()) return refuse("a step begins with a command letter");
    const std::string& head = words.front();
    if (head.size() != 1 || !std::isalpha(static_cast<unsigned char>(head[0])))
      return refuse("a step begins with a command letter and a blank");
    step.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(head[0])));
    step.mode = mode;
    const StepRule* rule = FindRule(mode, step.letter);
    const auto index = CommandIndex(mode, step.letter);
    const bool hidden = mode == Mode::Eprom && index && kind && IsHiddenCommand(*kind, *index);
    if (rule == nullptr || hidden) return refuse(NoStep(mode, step.letter));

    const std::vector<std::string> given(words.begin() + 1, words.end());
    if (given.size() < rule->fewest || given.size() > rule->most)
      return refuse(std::string(1, step.letter) + " takes " + std::string(rule->what));
    for (const std::string& word : given)
      if (!Typeable(word)) return refuse("'" + word + "' holds a key that cannot be typed");

    switch (rule->kind) {
      case Answers::Typed:
        step.answers = given;
        break;
      case Answers::Confirmation:
        for (const std::string& word : given) {
          const int answer = std::toupper(static_cast<unsigned char>(word[0]));
          if (word.size() != 1 || (answer != 'Y' && answer != 'N'))
            return refuse("the answer to a (Y/N) question is Y or N");
        }
        step.answers = given;
        break;
      case Answers::Choices: {
        // All choices on the one input line, then Enter, even with none.
        std::string letters;
        std::array<bool, 3> taken{};
        for (const std::string& word : given) {
          const auto choice = FindOptionLetter(mode, word);
          if (!choice)
            return refuse("the " + std::string(ModeName(mode)) + " option screen has no choice '" +
                          word + "'");
          if (taken[choice->group]) return refuse("'" + word + "' is a second choice of its kind");
          taken[choice->group] = true;
          letters += choice->letter;
        }
        step.answers = {letters};
        break;
      }
    }

    // The option screen always asks for its one line of letters.
    step.asked = rule->kind == Answers::Choices ? 1 : rule->fewest;
    if (step.letter == 'M') mode = mode == Mode::Pal ? Mode::Eprom : Mode::Pal;
    if (step.letter == 'T' && step.mode == Mode::Eprom) kind = MenuKindOfCode(given.front());
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

}  // namespace kv
