// Monotonic time for the link's bounded waits and the simulated programmer's pacing. The real
// clock follows std::chrono::steady_clock; tests use a virtual clock that moves only when the
// program waits, so that no test ever sleeps through a real time-out.
#pragma once

#include <chrono>

namespace kv {

using Duration = std::chrono::microseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Lets the given time pass (the real clock sleeps, a virtual one advances).
  virtual void sleepFor(Duration d) = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleepFor(Duration d) override;
};

class VirtualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }

 private:
  TimePoint now_{};
};

}  // namespace kv
