// The rules of the driver's waits (see the header for each rule and its reason).
#include "link/wait_policy.hpp"

#include <algorithm>

namespace kv {

WaitPolicy::WaitPolicy(WaitKind kind, AnswerTime& history, Duration characterTime)
    : kind_(kind), history_(history), characterTime_(std::max(characterTime, Duration{1})) {}

bool WaitPolicy::sleepsFirst(const LineOffer& line) const {
  return !kind_.unbounded && line.sleepsOnLine && !line.nextChange && history_.last > kReadAhead &&
         history_.sleptAtOnce < kReadAheadRetry;
}

TimePoint WaitPolicy::now(const Clock& clock) {
  if (fresh_) {
    fresh_ = false;
    return now_;
  }
  now_ = clock.now();
  if (!timed_) {
    timed_ = true;
    began_ = now_;
  }
  return now_;
}

bool WaitPolicy::pastDeadline(const Clock& clock, TimePoint deadline) {
  if (readingOn() && reads_ % kReadsPerClock != 0) return false;
  const bool past = now(clock) >= deadline;
  fresh_ = true;
  return past;
}

WaitStep WaitPolicy::next(const Clock& clock, TimePoint deadline, const LineOffer& line) {
  if (readsOnAtOnce()) return {WaitMove::ReadOn};
  const TimePoint at = now(clock);
  const bool first = !missed_;
  missed_ = true;
  if (line.nextChange) return onTimetable(at, deadline, *line.nextChange);  // rule 1
  if (first) {
    // Rule 2: the wait began with the look before this one (or begins with this sleep).
    device_ = true;
    const bool readAhead = history_.last <= kReadAhead || history_.sleptAtOnce >= kReadAheadRetry;
    readAheadUntil_ = began_ + (readAhead ? kReadAhead : Duration{0});
    readAhead_ = readAhead;
    history_.sleptAtOnce = readAhead ? 0 : static_cast<std::uint8_t>(history_.sleptAtOnce + 1);
  }
  if (reads_ < kReadAheadReads && at < readAheadUntil_) {
    ++reads_;
    return {WaitMove::ReadOn};
  }
  reads_ = kReadAheadReads;
  // Rule 3.
  if (kind_.unbounded || !line.sleepsOnLine) return {WaitMove::SleepAtIdlePoint};
  if (!kind_.modemStatus) return {WaitMove::SleepOnLine};
  return {WaitMove::SleepOnLine, std::clamp(deadline - at, Duration{1}, kChangeGuard)};
}

WaitStep WaitPolicy::onTimetable(TimePoint at, TimePoint deadline, TimePoint next) {
  const TimePoint until =
      std::min({std::max(next, at + kShortestPause), deadline, at + kLongestPause});
  if (next > at && until > at) {
    timetableReads_ = 0;
    return {WaitMove::SleepAtIdlePoint, until - at};
  }
  // Nothing due yet by the line's own account: read again, then give it a character time.
  if (timetableReads_++ < kTimetableReads) return {WaitMove::ReadOn};
  return {WaitMove::SleepAtIdlePoint, characterTime_};
}

Duration WaitPolicy::pauseFor(TimePoint deadline, std::optional<Duration> lineStep,
                              bool wokenByAnswer) {
  if (!wokenByAnswer) ++steps_;
  Duration step = lineStep.value_or(characterTime_);
  // Rule 4.
  const Duration ceiling = wokenByAnswer ? kUnboundedLongestGuard : kUnboundedLongestStep;
  if (kind_.unbounded && step < ceiling) {
    step = std::max(step, stretch_);
    stretch_ = std::min(step * 2, ceiling);
  }
  return std::min({step, std::max(deadline - now_, Duration{0}), kLongestPause});
}

void WaitPolicy::answered(const Clock& clock) {
  // The clock is read for it only on a device that made the wait miss: the simulated line's
  // waits read it often enough as it is.
  if (!missed_)
    history_.last = Duration{0};
  else if (device_)
    history_.last = clock.now() - began_;
  if (device_ && steps_ == 1 && !readAhead_) history_.sleptAtOnce = kReadAheadRetry;
}

}  // namespace kv
