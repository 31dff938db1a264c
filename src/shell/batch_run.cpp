// The typist of a batch run. It knows where the program stands only by what the program
// itself shows: the menu waiting for its first key (a step is over), the highlighted command,
// the cursor and the echo of the fields, and the messages of rows 23-24.
#include "shell/batch_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/operation_codes.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "core/machine.hpp"
#include "core/screen_areas.hpp"
#include "devices/eprom_type.hpp"
#include "pal/fuse_map.hpp"
#include "pal/jedec.hpp"
#include "platform/terminal/batch_terminal.hpp"
#include "platform/terminal/cp437.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/utf8.hpp"
#include "shell/batch_log.hpp"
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
  // falls back has wrapped past a whole 64 KiB. The rate counts the device's bytes, not the
  // characters on the line (a byte takes two, and each record some more).
  void update(std::uint16_t target) {
    unsigned moved = static_cast<std::uint16_t>(target - start_);
    if (moved < moved_) moved = total_;
    moved_ = std::min(moved, total_);
  }
  // A transfer that ended well moved every byte, whichever address its last record left.
  void complete() { moved_ = total_; }
  std::string text(TimePoint now) const {
    // The operation's name and the figures fit; a longer line would be cut.
    char line[112];
    const double seconds = std::chrono::duration<double>(now - began_).count();
    if (moved_ == 0 || seconds <= 0) {
      // NOLINTNEXTLINE(cert-err33-c)
      std::snprintf(line, sizeof line, "%.*s %3u%%", static_cast<int>(name_.size()), name_.data(),
                    percent());
      return line;
    }
    const double rate = moved_ / seconds;
    const auto left = static_cast<unsigned>(std::lround((total_ - moved_) / rate));
    // NOLINTNEXTLINE(cert-err33-c)
    std::snprintf(line, sizeof line, "%.*s %3u%%  %u/%u bytes  %.0f device bytes/s  %u:%02u left",
                  static_cast<int>(name_.size()), name_.data(), percent(), moved_, total_, rate,
                  left / 60, left % 60);
    return line;
  }
  unsigned percent() const { return total_ == 0 ? 100 : moved_ * 100 / total_; }

 private:
  std::string_view name_;
  std::uint16_t start_;
  unsigned total_;
  TimePoint began_;
  unsigned moved_ = 0;
};

// "2 s", "0.5 s".
std::string SecondsText(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  // NOLINTNEXTLINE(cert-err33-c): three digits and an exponent at most.
  std::snprintf(text, sizeof text, "%.3g s", static_cast<double>(ms) / 1000.0);
  return text;
}

// The device steps, whose waits for the programmer may run out.
bool DeviceStep(char letter) {
  return std::string_view("RWVBCZ").find(letter) != std::string_view::npos;
}

// What is told of a port: "COM1 (/dev/ttyUSB0)".
std::string PortText(const BatchOptions& options, int port) {
  std::string text = "COM" + std::to_string(port + 1);
  if (port >= 0 && port < kPortCount && !options.portNames[static_cast<std::size_t>(port)].empty())
    text += " (" + options.portNames[static_cast<std::size_t>(port)] + ")";
  return text;
}

class StepTyper final : public BatchKeys {
 public:
  StepTyper(Machine& m, const std::vector<PlannedStep>& steps, const BatchOutput& out,
            const BatchOptions& options)
      : m_(m), steps_(steps), out_(out), options_(options) {}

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
    tell(out_.error, "the program asks for a key outside every step");
    throw ProgramEnd{kBatchStepFailed};
  }

  void shown(const Screen&) override {
    if (!progress_) return;
    if (out_.progressLines) {
      tellReachedTenth();
      return;
    }
    const TimePoint now = m_.clock.now();
    if (now - lastShown_ < kProgressInterval) return;
    lastShown_ = now;
    progress_->update(m_.transfer.TargetAddress);
    std::string text = progress_->text(now);
    if (text == progressText_) return;
    progressText_ = std::move(text);
    tell(out_.progress, progressText_);
  }

  // A line at every tenth of the transfer, for a log that is read afterwards.
  void tellReachedTenth() {
    progress_->update(m_.transfer.TargetAddress);
    tellTenth();
  }
  void tellTenth() {
    if (progress_->percent() / 10 <= tenths_) return;
    tenths_ = progress_->percent() / 10;
    tell(out_.progress, progress_->text(m_.clock.now()));
  }

  void endProgress() {
    if (!out_.progressLines && !progressText_.empty()) tell(out_.progress, "");
    progressText_.clear();
    progress_.reset();
  }

  // Tells a wait for the programmer that goes on.
  void longWait(int port) {
    tell(out_.note, "waiting for the programmer on " + PortText(options_, port) + ": no DSR yet");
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

  // Writes a text; one that cannot be written ends the run.
  void tell(const std::function<bool(const std::string&)>& to, const std::string& text) {
    if (to && !to(text)) throw ProgramEnd{kBatchStepFailed};
  }

  [[noreturn]] void fail(const Screen& screen, const std::string& why) {
    endProgress();
    report(screen, why);
    throw ProgramEnd{kBatchStepFailed};
  }

  // The step's line and its log entry; `why` is why it failed, "" when it did not.
  void report(const Screen& screen, const std::string& why, bool failed = true) {
    std::string line = StepLine(step().text, screen);
    if (!why.empty()) line += " -- " + why;
    tell(out_.stepLine, line);
    if (out_.log) tell(out_.log, StepLogLine(record(screen, failed ? kBatchStepFailed : 0, why)));
  }

  StepRecord record(const Screen& screen, int status, const std::string& why) const;

  std::uint8_t beginStep(const Screen& screen) {
    if (stage_ != Stage::Between) finishStep(screen);
    for (;;) {
      if (next_ == steps_.size()) throw ProgramEnd{kExitOk};
      current_ = next_++;
      began_ = m_.clock.now();
      characters_ = m_.link.charactersMoved;
      if (!step().staysInMode) break;
      // M naming the mode the program is in: nothing to type.
      report(screen, "", false);
    }
    m_.file.refusal.clear();
    m_.printTrouble.clear();
    exitNotes_ = m_.exitNotes.size();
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
    tenths_ = 0;
  }

  // A prompt wants a key after the command letter or after an answer's Enter.
  std::uint8_t beginAnswer(const Screen& screen) {
    if (ErrorMessageOn(screen)) {
      const std::string why = failureReason(screen);
      fail(screen, !why.empty() || answer_ == 0
                       ? why
                       : "'" + step().answers[answer_ - 1] +
                             "' was refused: the command asks for it again");
    }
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

  // Why the step failed beyond what the message area says: the file a load refused, the print
  // that did not reach the printer, the wait that ran out; "" when there is nothing to add.
  std::string failureReason(const Screen& screen) const {
    const char letter = step().letter;
    if (letter == 'L' && !m_.file.refusal.empty()) return m_.file.refusal;
    if (letter == 'P' && !m_.printTrouble.empty()) return m_.printTrouble;
    if (DeviceStep(letter) && m_.link.LinkStatus == LinkTimeOut) {
      const WaitRanOut& w = m_.link.lastTimeOut;
      const Duration waited = m_.link.waitLimit && w.waited >= *m_.link.waitLimit
                                  ? *m_.link.waitLimit
                                  : std::chrono::duration_cast<std::chrono::seconds>(
                                        w.waited + std::chrono::milliseconds(500));
      return "no answer from the programmer for " + SecondsText(waited) + " (" +
             std::string(w.awaited) + " on " + PortText(options_, w.port) + ")";
    }
    (void)screen;
    return {};
  }

  // What fails a step whose message area holds no error message.
  std::string quietFailure(const Screen& screen) {
    const char letter = step().letter;
    if (letter == 'P' && !m_.printTrouble.empty()) {
      // Told here, so not again once the run is over.
      if (m_.exitNotes.size() > exitNotes_) m_.exitNotes.resize(exitNotes_);
      return m_.printTrouble;
    }
    if (letter == 'L' && step().mode == Mode::Pal && !options_.keepPalType &&
        (screen.rowText(kMessageAreaTop).find(kUnrecognisedType) != std::string::npos))
      return m_.file.refusal + ", whose geometry may not be the file's (--keep-pal-type takes it)";
    return {};
  }

  // Back in the menu: the step's line, and whether the step failed.
  void finishStep(const Screen& screen) {
    // The last records of a transfer may come after the last wait that showed the screen, and
    // the transfer state stops at the last record's address.
    if (progress_ && out_.progressLines && !ErrorMessageOn(screen)) {
      progress_->complete();
      tellTenth();
    }
    endProgress();
    if (ErrorMessageOn(screen)) fail(screen, failureReason(screen));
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
    if (const std::string why = quietFailure(screen); !why.empty()) fail(screen, why);
    report(screen, "", false);
    stage_ = Stage::Between;
  }

  Machine& m_;
  const std::vector<PlannedStep>& steps_;
  const BatchOutput& out_;
  const BatchOptions& options_;
  Stage stage_ = Stage::Banner;
  std::size_t next_ = 0;          // the step to begin next
  std::size_t current_ = 0;       // the step under way
  std::size_t answer_ = 0;        // its answer due
  std::size_t typed_ = 0;         // the keys of that answer typed so far
  CursorPos start_;               // where the cursor stood at the answer's first key
  TimePoint began_{};             // when the step began
  std::uint64_t characters_ = 0;  // the link's count of characters then
  std::size_t exitNotes_ = 0;     // the notes for the end of the run then
  std::optional<Progress> progress_;
  std::string progressText_;
  TimePoint lastShown_{};
  unsigned tenths_ = 0;  // the last tenth of the transfer told
};

std::string TypeName(const Machine& m) {
  if (m.settings.mode() == Mode::Pal) {
    const PalTypeInfo* type = FindPalType(m.settings.PalType);
    return type != nullptr ? "PAL" + std::string(type->name) : std::string();
  }
  const EpromTypeInfo* type = FindEpromType(m.settings.EpromType);
  return type != nullptr ? std::string(type->name) : std::string();
}

StepRecord StepTyper::record(const Screen& screen, int status, const std::string& why) const {
  StepRecord r;
  r.number = current_ + 1;
  r.step = step().text;
  r.status = status;
  r.reason = why;
  r.ran = true;
  r.rows = {TrimmedRow(screen, kMessageAreaTop), TrimmedRow(screen, kMessageAreaBottom)};
  const bool pal = m_.settings.mode() == Mode::Pal;
  r.mode = pal ? "PAL" : "EPROM";
  r.type = TypeName(m_);
  const SettingsBlock& s = m_.settings;
  if (pal) {
    const std::uint8_t brand = s.PalBrand;
    if (brand >= 1 && brand <= PalBrandNames.size()) r.brand = PalBrandNames[brand - 1u];
    r.jedecChecksum = FuseChecksum(m_, JedecFuseCount(m_.geometry));
  } else {
    r.window = std::array<std::uint16_t, 3>{s.DeviceAddress, s.DeviceLength, s.BufferAddress};
  }
  if (step().letter == 'R' && status == 0 && m_.link.LinkStatus == LinkOk &&
      m_.link.ResultCode == result::Ok)
    r.romChecksum = m_.link.DeviceChecksum;
  r.characters = m_.link.charactersMoved - characters_;
  r.seconds = std::chrono::duration<double>(m_.clock.now() - began_).count();
  return r;
}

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

namespace {

// What the run starts from: the settings that the start-up will find (it reads the file
// again), and the files there are.
PlanStart StartOf(Machine& m) {
  LoadSettings(m);
  DeriveTypeValues(m);
  PlanStart start;
  start.mode = m.settings.mode();
  start.epromType = m.settings.EpromType;
  start.palBrand = m.settings.PalBrand;
  start.files = &m.files;
  return start;
}

// The plan's refusal: told, and logged as the step it names.
int Refused(const BatchPlan& plan, const std::vector<std::string>& steps, const BatchOutput& out) {
  if (out.error) out.error(plan.error);
  if (out.log) {
    StepRecord r;
    r.number = plan.refusedStep + 1;
    r.step = steps[plan.refusedStep];
    r.status = kBatchNotUnderstood;
    r.reason = plan.error;
    out.log(StepLogLine(r));
  }
  return kBatchNotUnderstood;
}

}  // namespace

int RunBatch(Machine& m, BatchTerminal& terminal, const std::vector<std::string>& steps,
             const BatchOutput& out, const BatchOptions& options) {
  const BatchPlan plan = PlanBatchSteps(steps, StartOf(m));
  if (!plan.error.empty()) return Refused(plan, steps, out);
  StepTyper typist(m, plan.steps, out, options);
  m.link.waitLimit = options.timeout;
  if (out.note) m.link.longWait = [&typist](int port) { typist.longWait(port); };
  terminal.setKeys(&typist);
  const int status = RunProgram(m);
  terminal.setKeys(nullptr);
  m.link.longWait = nullptr;
  m.link.waitLimit.reset();
  try {
    typist.endProgress();
  } catch (const ProgramEnd& end) {
    return status == kExitOk ? end.status : status;
  }
  return status;
}

}  // namespace kv
