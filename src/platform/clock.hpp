// Monotonic time for the link's bounded waits and the simulated programmer's pacing, and the
// calendar date for files that carry one. The real clock follows std::chrono::steady_clock and
// the local date; tests use a virtual clock that moves only when the program waits, so that no
// test ever sleeps through a real time-out, and whose date they set.
#pragma once

#include <chrono>

namespace kv {

using Duration = std::chrono::microseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// A local calendar date: year (e.g. 1989), month 1-12, day 1-31.
struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Lets the given time pass (the real clock sleeps, a virtual one advances).
  virtual void sleepFor(Duration d) = 0;
  // Today's date in the local time zone.
  virtual CalendarDate today() const = 0;
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  void sleepFor(Duration d) override;
  CalendarDate today() const override;
};

class VirtualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }
  CalendarDate today() const override { return today_; }
  void setToday(CalendarDate date) { today_ = date; }

 private:
  TimePoint now_{};
  CalendarDate today_{1989, 1, 15};
};

}  // namespace kv
