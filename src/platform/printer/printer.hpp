// The first parallel printer, as the print commands see it: a ready test before a print, one
// character at a time with a result, and the end of a print (a spooler submits the job then),
// or its drop when the program ends in the middle of it. The real sinks (a file or device
// node, the system spooler) live behind this interface; tests use the recording printer below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

class Printer {
 public:
  virtual ~Printer() = default;
  // Whether a print can start now: the sink opens, the spooler's queue exists and takes jobs.
  virtual bool ready() = 0;
  // Sends one character; false when the printer failed or timed out (the print then stops).
  virtual bool send(std::uint8_t c) = 0;
  // The print is over, complete or stopped; whatever was sent so far is printed, as a job
  // named `title` where the printer names jobs. Gives why it could not be printed (the
  // spooler refused the job), or an empty string.
  virtual std::string endPrint(std::string_view title) = 0;
  // The print is given up unprinted (the program ends in the middle of it): nothing is handed
  // on and nothing is waited for.
  virtual void dropPrint() = 0;
  // Why the last ready() gave false, or why the print since it did not reach the printer
  // whole (a send that failed or timed out, a job the spooler refused); empty when nothing
  // went wrong or the printer cannot tell.
  virtual std::string trouble() const { return {}; }
};

// No printer at all: never ready.
class NoPrinter final : public Printer {
 public:
  bool ready() override { return false; }
  bool send(std::uint8_t) override { return false; }
  std::string endPrint(std::string_view) override { return {}; }
  void dropPrint() override {}
  std::string trouble() const override { return "there is no printer (--printer none)"; }
};

// A printer for tests: keeps every character sent and the title of every print ended, can be
// made not ready, can fail at the n-th character from now on (1 is the next one), as a printer
// that times out would, can refuse the prints it is given, and can run an action once the
// n-th character has been taken (a key typed during the print).
class RecordingPrinter final : public Printer {
 public:
  bool ready() override {
    trouble_ = ready_ ? "" : "the recording printer is not ready";
    return ready_;
  }
  bool send(std::uint8_t c) override {
    if (failIn_ != 0 && --failIn_ == 0) {
      trouble_ = "the recording printer failed";
      return false;
    }
    printed_.push_back(static_cast<char>(c));
    if (actionIn_ != 0 && --actionIn_ == 0) std::exchange(action_, {})();
    return true;
  }
  std::string endPrint(std::string_view title) override {
    ++prints_;
    titles_.emplace_back(title);
    if (!refusal_.empty()) trouble_ = refusal_;
    return refusal_;
  }
  void dropPrint() override { ++drops_; }
  std::string trouble() const override { return trouble_; }

  void setReady(bool ready) { ready_ = ready; }
  void failAt(unsigned n) { failIn_ = n; }
  // Every print ended from now on is refused with `why`.
  void refuse(std::string why) { refusal_ = std::move(why); }
  void afterChar(unsigned n, std::function<void()> action) {
    actionIn_ = n;
    action_ = std::move(action);
  }
  const std::string& printed() const { return printed_; }
  unsigned printsEnded() const { return prints_; }
  unsigned printsDropped() const { return drops_; }
  const std::vector<std::string>& titles() const { return titles_; }
  void clear() { printed_.clear(); }

 private:
  bool ready_ = true;
  unsigned failIn_ = 0;
  unsigned actionIn_ = 0;
  std::function<void()> action_;
  unsigned prints_ = 0;
  unsigned drops_ = 0;
  std::vector<std::string> titles_;
  std::string refusal_;
  std::string trouble_;
  std::string printed_;
};

}  // namespace kv
