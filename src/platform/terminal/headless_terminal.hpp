// A terminal for tests: no display, scripted keys, virtual time. Scripted keys are typed one
// key at a time whenever the program waits for a key, so a flush of the type-ahead never eats
// them; keys typed "ahead" or "after" a stretch of virtual time model a user who types while
// the program is busy (a key that comes while the program sleeps in waitFor() ends the sleep,
// as on a real terminal). When the program waits for a key and the script is used up, the run
// ends with ProgramEnd{kScriptEndStatus}.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal.hpp"

namespace kv {

class TerminalSignals;

inline constexpr int kScriptEndStatus = -1;

// Key byte sequences for scripts.
namespace keys {
namespace detail {
template <std::uint8_t... Bytes>
inline constexpr char kSequence[] = {static_cast<char>(Bytes)...};
}  // namespace detail
inline constexpr std::string_view Enter{detail::kSequence<key::Enter>, 1};
inline constexpr std::string_view Esc{detail::kSequence<key::Esc>, 1};
inline constexpr std::string_view Backspace{detail::kSequence<key::Backspace>, 1};
inline constexpr std::string_view Up{detail::kSequence<key::Extended, scan::Up>, 2};
inline constexpr std::string_view Down{detail::kSequence<key::Extended, scan::Down>, 2};
inline constexpr std::string_view Left{detail::kSequence<key::Extended, scan::Left>, 2};
inline constexpr std::string_view Right{detail::kSequence<key::Extended, scan::Right>, 2};
inline constexpr std::string_view CtrlC{detail::kSequence<key::Break>, 1};
}  // namespace keys

class HeadlessTerminal final : public Terminal {
 public:
  explicit HeadlessTerminal(VirtualClock& clock) : clock_(clock) {}

  // Appends keys to the script. Each character is one key, except that a 00h byte and the byte
  // after it form one extended key.
  void type(std::string_view keys);
  // Puts keys into the type-ahead buffer now, as if typed before the program looks.
  void typeAhead(std::string_view keys);
  // Makes keys arrive in the type-ahead buffer once `delay` of virtual time has passed, all
  // in one burst.
  void typeAfter(Duration delay, std::string_view keys);

  bool scriptDone() const { return script_.empty(); }
  unsigned bellsRung() const { return bellsRung_; }
  // How often the program has slept at the idle point in waitFor(): what a real terminal
  // would cost in wake-ups.
  unsigned idleWaits() const { return idleWaits_; }

  void present(const Screen& screen) override;
  std::optional<std::uint8_t> pollKey() override;
  void flushKeys() override;
  void waitForKey(const Screen& screen) override;
  void waitFor(const Screen& screen, Duration timeout,
               std::span<const int> descriptors = {}) override;
  // Ends the run as the real terminal does when `signals` (if watched) has taken a
  // termination signal.
  void endIfSignalled() override;

  // Lets the real signal handlers end the run (a test of how a signal ends a long loop);
  // nullptr stops watching. The handlers must outlive the watch.
  void watchEndSignals(TerminalSignals* signals) { signals_ = signals; }

  // How long the program may wait in waitFor() without taking a key before the run is ended
  // (a program that polls a silent line for ever would otherwise never stop).
  static constexpr Duration kIdleLimit = std::chrono::minutes(10);

 private:
  struct TimedKeys {
    TimePoint due;
    std::vector<std::uint8_t> bytes;
  };
  static std::vector<std::vector<std::uint8_t>> split(std::string_view keys);
  void deliverDue();

  VirtualClock& clock_;
  struct TypedByte {
    std::uint8_t byte;
    TimePoint typed;
  };
  void typeNow(const std::vector<std::uint8_t>& bytes, TimePoint typed);

  std::deque<std::vector<std::uint8_t>> script_;
  std::deque<TypedByte> typeAhead_;
  bool secondByteDue_ = false;  // the last key taken was the first byte of an extended key
  std::vector<TimedKeys> timed_;
  Duration idleWithoutKeys_{0};
  unsigned idleWaits_ = 0;
  unsigned bellsSeen_ = 0;
  unsigned bellsRung_ = 0;
  TerminalSignals* signals_ = nullptr;
};

}  // namespace kv
