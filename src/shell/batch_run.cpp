// The typist of a batch run. It knows where the program stands only by what the program
// itself shows: the menu waiting for its first key (a step is over), the highlighted command,
// the cursor and the echo of the fields, and the messages of rows 23-24.
#include "shell/batch_run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "core/machine.hpp"
#include "core/screen_areas.hpp"
#include "devices/eprom_catalogue.hpp"
#include "platform/batch_terminal.hpp"
#include "platform/cp437.hpp"
#include "platform/keys.hpp"
#include "shell/batch_steps.hpp"
#include "shell/error_messages.hpp"
#include "shell/menus.hpp"
#include "shell/program.hpp"
#include "shell/settings.hpp"

namespace kv {

namespace {

// The key that passes the banner's "Press any key to continue ...".
constexpr std::uint8_t kBannerKey = ' ';
// How often the progress line is rewritten at most.
constexpr Duration kProgressInterval = std::chrono::milliseconds(100);
constexpr unsigned kFullBuffer = 65536;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A row without its blanks at either end, in UTF-8.
std::string TrimmedRow(const Screen& screen, int row) {
  const std::string text = screen.rowText(row);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(' ');
  std::string out;
  for (std::size_t i = first; i <= last; ++i)
    AppendUtf8(out, Cp437ToUnicode(static_cast<std::uint8_t>(text[i])));
  return out;
}

bool SameKey(std::uint8_t a, char b) {
  auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; };
  return upper(a) == upper(static_cast<unsigned char>(b));
}

// The progress of a transfer, from the transfer state that the device operations advance.
class Progress {
 public:
  Progress(std::string_view name, std::uint16_t start, unsigned total, TimePoint began)
      : name_(name), start_(start), total_(total), began_(began) {}

  // The line for now; the bytes moved are counted from the start address, and a count that
  // falls back has wrapped past a whole 64 KiB.
  std::string text(std::uint16_t target, TimePoint now) {
    unsigned moved = static_cast<std::uint16_t>(target - start_);
    if (moved < moved_) moved = total_;
    moved_ = std::min(moved, total_);
    char line[96];
    const double seconds = std::chrono::duration<double>(now - began_).count();
    const unsigned percent = total_ == 0 ? 100 : moved_ * 100 / total_;
    if (moved_ == 0 || seconds <= 0) {
      std::snprintf(line, sizeof line, "%.*s %3u%%", static_cast<int>(name_.size()), name_.data(),
                    percent);
      return line;
    }
    const double rate = moved_ / seconds;
    const auto left = static_cast<unsigned>((total_ - moved_) / rate + 0.5);
    std::snprintf(line, sizeof line, "%.*s %3u%%  %.0f chars/s  %u:%02u left",
                  static_cast<int>(name_.size()), name_.data(), percent, rate, left / 60,
                  left % 60);
    return line;
  }

 private:
  std::string_view name_;
  std::uint16_t start_;
  unsigned total_;
  TimePoint began_;
  unsigned moved_ = 0;
};

class StepTyper final : public BatchKeys {
 public:
  StepTyper(Machine& m, const std::vector<PlannedStep>& steps, const BatchOutput& out)
      : m_(m), steps_(steps), out_(out) {}

  std::uint8_t nextKey(const Screen& screen) override {
    if (stage_ == Stage::Banner) {
      stage_ = Stage::Between;
      return kBannerKey;
    }
    // The menu waits for its first key once the last command is over.
    if (m_.menu.firstKey) return beginStep(screen);
    switch (stage_) {
      case Stage::Letter:
        return confirmCommand(screen);
      case Stage::Answers:
        return beginAnswer(screen);
      case Stage::Typing:
        return typeAnswer(screen);
      case Stage::Banner:
      case Stage::Between:
        break;
    }
    if (out_.note) out_.note("the program asks for a key outside every step");
    throw ProgramEnd{kBatchStepFailed};
  }

  void shown(const Screen&) override {
    if (!progress_) return;
    const TimePoint now = m_.clock.now();
    if (now - lastShown_ < kProgressInterval) return;
    lastShown_ = now;
    std::string text = progress_->text(m_.transfer.TargetAddress, now);
    if (text == progressText_) return;
    progressText_ = std::move(text);
    out_.progress(progressText_);
  }

  void endProgress() {
    if (!progressText_.empty()) out_.progress("");
    progressText_.clear();
    progress_.reset();
  }

 private:
  enum class Stage {
    Banner,   // the start-up waits for any key
    Between,  // no step is under way
    Letter,   // the step's letter is typed into the menu
    Answers,  // the command runs; the next answer is due
    Typing,   // an answer is being typed
  };

  const PlannedStep& step() const { return steps_[current_]; }

  [[noreturn]] void fail(const Screen& screen, const std::string& why) {
    endProgress();
    out_.stepLine(StepLine(step().text, screen));
    if (out_.note) out_.note(step().text + ": " + why);
    throw ProgramEnd{kBatchStepFailed};
  }

  std::uint8_t beginStep(const Screen& screen) {
    if (stage_ != Stage::Between) finishStep(screen);
    if (next_ == steps_.size()) throw ProgramEnd{kExitOk};
    current_ = next_++;
    if (m_.settings.mode() != step().mode)
      fail(screen, "the program is not in the mode that the steps before led to");
    stage_ = Stage::Letter;
    return static_cast<std::uint8_t>(step().letter);
  }

  // The letter has moved the bar; Enter runs the command only if it is the step's.
  std::uint8_t confirmCommand(const Screen& screen) {
    const auto table = m_.settings.mode() == Mode::Pal ? PalCommandTable() : EpromCommandTable();
    const CommandEntry& chosen = table[m_.menu.SelectedCommand];
    if (chosen.letter != step().letter)
      fail(screen, std::string("the menu does not offer ") + step().letter + " now");
    if (out_.progress && (chosen.letter == 'R' || chosen.letter == 'W' || chosen.letter == 'V'))
      startProgress(chosen.name);
    stage_ = Stage::Answers;
    answer_ = 0;
    return key::Enter;
  }

  void startProgress(std::string_view name) {
    const bool pal = m_.settings.mode() == Mode::Pal;
    const unsigned length = m_.settings.DeviceLength == 0 ? kFullBuffer : m_.settings.DeviceLength;
    progress_.emplace(name, pal ? std::uint16_t{0} : m_.settings.BufferAddress,
                      pal ? m_.geometry.patternBytes : length, m_.clock.now());
    lastShown_ = TimePoint{};
  }

  // A prompt wants a key after the command letter or after an answer's Enter.
  std::uint8_t beginAnswer(const Screen& screen) {
    if (ErrorMessageOn(screen)) fail(screen, "an answer was refused and the command asks again");
    if (answer_ == step().answers.size())
      fail(screen, "the command asks for more answers than the step gives");
    start_ = screen.cursor();
    typed_ = 0;
    stage_ = Stage::Typing;
    return typeAnswer(screen);
  }

  // Every key that a field takes is echoed where the cursor stood: once the answer is typed,
  // it must stand there as typed, or the field has passed over a key.
  std::uint8_t typeAnswer(const Screen& screen) {
    const std::string& answer = step().answers[answer_];
    if (typed_ < answer.size()) return static_cast<std::uint8_t>(answer[typed_++]);
    if (!standsAsTyped(screen, answer)) fail(screen, "'" + answer + "' was not taken as typed");
    ++answer_;
    stage_ = Stage::Answers;
    return key::Enter;
  }

  bool standsAsTyped(const Screen& screen, const std::string& answer) const {
    const CursorPos end = screen.cursor();
    if (end.row != start_.row || end.col != start_.col + static_cast<int>(answer.size()))
      return false;
    for (std::size_t i = 0; i < answer.size(); ++i)
      if (!SameKey(screen.at(start_.row, start_.col + static_cast<int>(i)).ch, answer[i]))
        return false;
    return true;
  }

  // Back in the menu: the step's line, and whether the step failed.
  void finishStep(const Screen& screen) {
    endProgress();
    if (ErrorMessageOn(screen)) {
      out_.stepLine(StepLine(step().text, screen));
      throw ProgramEnd{kBatchStepFailed};
    }
    const std::vector<std::string>& answers = step().answers;
    if (stage_ == Stage::Typing) {
      // The last answer ended its prompt without the Enter after it: only a no does that.
      const std::string& last = answers[answer_];
      const bool no = answer_ + 1 == answers.size() && typed_ == last.size() && last.size() == 1 &&
                      SameKey('N', last[0]);
      if (!no) fail(screen, "'" + last + "' was not taken as typed");
    } else if (stage_ == Stage::Answers && answer_ < step().asked) {
      fail(screen, "the command asks for fewer answers than the step gives");
    }
    out_.stepLine(StepLine(step().text, screen));
    stage_ = Stage::Between;
  }

  Machine& m_;
  const std::vector<PlannedStep>& steps_;
  const BatchOutput& out_;
  Stage stage_ = Stage::Banner;
  std::size_t next_ = 0;     // the step to begin next
  std::size_t current_ = 0;  // the step under way
  std::size_t answer_ = 0;   // its answer due
  std::size_t typed_ = 0;    // the keys of that answer typed so far
  CursorPos start_;          // where the cursor stood at the answer's first key
  std::optional<Progress> progress_;
  std::string progressText_;
  TimePoint lastShown_{};
};

}  // namespace

std::string StepLine(const std::string& step, const Screen& screen) {
  std::string rows;
  for (int row = kMessageAreaTop; row <= kMessageAreaBottom; ++row) {
    const std::string text = TrimmedRow(screen, row);
    if (text.empty()) continue;
    rows += (rows.empty() ? "" : "  ") + text;
  }
  return rows.empty() ? step + ":" : step + ": " + rows;
}

int RunBatch(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
             const BatchOutput& out) {
  // The mode and the EPROM type that the start-up will find; it reads the file again.
  LoadSettings(m);
  DeriveTypeValues(m);
  const BatchPlan plan = PlanBatchSteps(steps, m.settings.mode(), m.MenuKind);
  if (!plan.error.empty()) {
    if (out.note) out.note(plan.error);
    return kBatchNotUnderstood;
  }
  StepTyper typist(m, plan.steps, out);
  terminal.setKeys(&typist);
  const int status = RunProgram(m);
  terminal.setKeys(nullptr);
  typist.endProgress();
  return status;
}

}  // namespace kv
