// The scripted, display-less terminal of the tests.
#include "platform/terminal/headless_terminal.hpp"

#include <algorithm>

#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal_signals.hpp"

namespace kv {

// Splits a script into keys: a 00h takes the byte after it along, so 00h 48h 61h gives {00h, 48h}
// and {61h}. A 00h at the very end has no partner and stays a one-byte key.
std::vector<std::vector<std::uint8_t>> HeadlessTerminal::split(std::string_view keys) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(keys[i]);
    if (byte == 0 && i + 1 < keys.size()) {
      out.push_back({0, static_cast<std::uint8_t>(keys[i + 1])});
      ++i;
    } else {
      out.push_back({byte});
    }
  }
  return out;
}

void HeadlessTerminal::type(std::string_view keys) {
  for (auto& key : split(keys)) script_.push_back(std::move(key));
}

void HeadlessTerminal::typeNow(const std::vector<std::uint8_t>& bytes, TimePoint typed) {
  for (std::uint8_t b : bytes) typeAhead_.push_back({b, typed});
}

void HeadlessTerminal::typeAhead(std::string_view keys) {
  typeNow(std::vector<std::uint8_t>(keys.begin(), keys.end()), clock_.now());
}

void HeadlessTerminal::typeAfter(Duration delay, std::string_view keys) {
  TimedKeys timed{clock_.now() + delay, {}};
  for (char c : keys) timed.bytes.push_back(static_cast<std::uint8_t>(c));
  timed_.push_back(std::move(timed));
}

void HeadlessTerminal::deliverDue() {
  const TimePoint now = clock_.now();
  // Bursts that are due move to the front in the order they were added; the rest stay for later.
  auto due = std::stable_partition(timed_.begin(), timed_.end(),
                                   [now](const TimedKeys& t) { return t.due <= now; });
  // The bytes are stamped with the time they were due, not the time of this call, so flushKeys()
  // judges their age from their arrival.
  for (auto it = timed_.begin(); it != due; ++it) typeNow(it->bytes, it->due);
  timed_.erase(timed_.begin(), due);
}

void HeadlessTerminal::present(const Screen& screen) {
  // The screen's bell count is a running total, so only the increase since the last call is added.
  if (screen.bells() > bellsSeen_) {
    bellsRung_ += screen.bells() - bellsSeen_;
    bellsSeen_ = screen.bells();
  }
}

std::optional<std::uint8_t> HeadlessTerminal::pollKey() {
  deliverDue();
  if (typeAhead_.empty()) return std::nullopt;
  const std::uint8_t byte = typeAhead_.front().byte;
  typeAhead_.pop_front();
  idleWithoutKeys_ = Duration{0};
  // A 00h straight after a first byte is itself a second byte: for 00h 00h the flag goes true,
  // then false.
  secondByteDue_ = byte == key::Extended && !secondByteDue_;
  return byte;
}

void HeadlessTerminal::flushKeys() {
  deliverDue();
  // The rest of a half-read extended key goes whatever its age; left in the buffer, it would be
  // read as a key of its own.
  if (secondByteDue_ && !typeAhead_.empty()) typeAhead_.pop_front();
  secondByteDue_ = false;
  const TimePoint oldest = clock_.now() - kTypeAheadGrace;
  while (!typeAhead_.empty() && typeAhead_.front().typed < oldest) typeAhead_.pop_front();
}

void HeadlessTerminal::waitForKey(const Screen& screen) {
  present(screen);
  deliverDue();
  if (!typeAhead_.empty()) return;
  if (script_.empty()) {
    // Keys still due later arrive when their time comes; waiting for them costs virtual time.
    if (!timed_.empty()) {
      // Bursts are stored in the order added, so the earliest has to be searched for.
      auto first = std::min_element(timed_.begin(), timed_.end(),
                                    [](const auto& a, const auto& b) { return a.due < b.due; });
      if (first->due > clock_.now()) clock_.sleepFor(first->due - clock_.now());
      deliverDue();
      return;
    }
    throw ProgramEnd{kScriptEndStatus};
  }
  typeNow(script_.front(), clock_.now());
  script_.pop_front();
  idleWithoutKeys_ = Duration{0};
}

void HeadlessTerminal::waitFor(const Screen& screen, Duration timeout, std::span<const int>) {
  present(screen);
  ++idleWaits_;
  const TimePoint now = clock_.now();
  // Shortens the sleep to the earliest burst still to come: with a timeout of 100 ms and keys due
  // in 30 ms, it sleeps 30 ms.
  for (const TimedKeys& t : timed_)
    if (t.due > now && t.due < now + timeout) timeout = t.due - now;
  clock_.sleepFor(timeout);
  deliverDue();
  idleWithoutKeys_ += timeout;
  // Checked after the delivery, so keys that have just arrived keep the run going.
  if (idleWithoutKeys_ > kIdleLimit && typeAhead_.empty() && timed_.empty())
    throw ProgramEnd{kScriptEndStatus};
}

void HeadlessTerminal::endIfSignalled() {
  if (signals_ == nullptr) return;
  if (const int signo = signals_->takeEndSignal(); signo != 0) throw ProgramEnd{128 + signo};
}

}  // namespace kv
