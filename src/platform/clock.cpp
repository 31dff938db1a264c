// The real monotonic clock.
#include "platform/clock.hpp"

#include <thread>

namespace kv {

TimePoint SteadyClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

void SteadyClock::sleepFor(Duration d) {
  std::this_thread::sleep_for(d);
}

}  // namespace kv
