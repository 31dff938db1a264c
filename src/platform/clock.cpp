// The real monotonic clock and the local date.
#include "platform/clock.hpp"

#include <ctime>
#include <thread>

namespace kv {

// Takes time from the steady clock in whole microseconds and the date from the system clock.
TimePoint SteadyClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SteadyClock::sleepFor(Duration d) {
  std::this_thread::sleep_for(d);
}

CalendarDate SteadyClock::today() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return CalendarDate{};
  // tm_year counts from 1900 and tm_mon from 0, so 89 and 0 give January 1989.
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace kv
