// The decisions of the driver's waits, in one place: after a look at the line that did not find
// what the wait wants, whether to read again at once or to sleep, where to sleep and for how
// long. The driver carries the decisions out; nothing here touches a line or a clock's sleep.
//
// The rules, and why:
// 1. A line with a timetable (the simulated programmer) is paced by it: a wait sleeps until its
//    next change, but at least kShortestPause (the characters that came due meanwhile follow
//    back to back on the line's own schedule, so the program need not wake for each one) and at
//    most kLongestPause and the deadline (a key or the line's descriptor ends a pause sooner).
//    Where the timetable has nothing due, the wait reads kTimetableReads times more and then
//    sleeps a character time.
// 2. On a device the read-ahead: a wait reads again without a pause for up to kReadAhead (and at
//    most kReadAheadReads times) only where the programmer answered this wait within that time
//    the last time; a sleep and its wake-up cost about as much CPU as that, and a programmer
//    that answered that fast is likely to do so again. Where it did not, the wait sleeps at once,
//    and tries the read-ahead again every kReadAheadRetry characters (the programmer may have
//    become fast). A status read that takes long (a USB adapter that asks the adapter) uses the
//    time up in one read. While reading on, the clock is read every kReadsPerClock reads only.
//    A bounded wait whose answer came only after a sleep the last time sleeps before its first
//    look where it sleeps in the line itself: that sleep ends at once where the answer is
//    already there (the look just before TIOCMIWAIT, the poll of the device), and the look that
//    would only have missed is saved. A step would not end, and is never taken first. A wait
//    that slept at once, in steps, and had its answer at the look after the first step does not
//    know how fast it came: the next wait tries the read-ahead again (a programmer that answers
//    in microseconds and was late once would otherwise cost a step at every character until
//    the retry).
// 3. A device's wait sleeps once, and is woken by what it waits for. A bounded wait, in which no
//    key can matter, sleeps in the line itself where the line can: a wait for DSR in
//    TIOCMIWAIT (in the thread that acts on the answer), for kChangeGuard at most, as the
//    kernel counts changes from the start of that sleep and a change in the instant before it
//    is seen only when the guard ends it (a guard beyond the kernel's next tick costs a fifth
//    of one that is the next timer to run); a wait for the line status in a poll of the device
//    alone. Every other wait sleeps at the idle point, where keys and the end signals are seen
//    too, on what the line says wakes it (its descriptor, the watcher of its modem lines). A
//    sleep on the device's descriptor lasts as long as the line says, and a character time
//    where it cannot say.
// 4. While the programmer works (the unbounded waits, which last until it answers or the user
//    gives up; a key and the end signals wake them at once), the wait wakes less and less often:
//    a line that can only be looked at in steps doubles its pauses up to kUnboundedLongestStep,
//    which bounds how late the answer is seen; a line that wakes the wait when the answer comes
//    (the modem-line watcher) doubles its guard up to kUnboundedLongestGuard, which bounds only
//    how late an answer that the watch missed is seen, so that a programmer that works for
//    minutes costs next to no CPU. No pause of a device lasts longer than kLongestPause.
#pragma once

#include <cstdint>
#include <optional>

#include "core/link_state.hpp"
#include "platform/clock.hpp"

namespace kv {

// What a wait is for.
struct WaitKind {
  bool modemStatus = false;  // DSR; otherwise the line status (a character, the transmitter)
  bool unbounded = false;    // as long as the programmer takes (the announced waits)
};

// What the line offers a wait that is about to sleep.
struct LineOffer {
  // A line with a timetable: its next change (TimePoint::max() when nothing changes until the
  // PC acts). Nothing on a device.
  std::optional<TimePoint> nextChange;
  // The device can put the calling thread to sleep until the awaited register may have changed
  // (Uart::sleepsOnLine).
  bool sleepsOnLine = false;
};

enum class WaitMove : std::uint8_t {
  ReadOn,            // look again at once
  SleepOnLine,       // sleep in the line itself: for DSR `length` at most, else as pauseFor()
  SleepAtIdlePoint,  // sleep at the idle point: `length` on a timetable, else as pauseFor() says
};

struct WaitStep {
  WaitMove move = WaitMove::ReadOn;
  Duration length{0};
};

class WaitPolicy {
 public:
  static constexpr Duration kShortestPause = std::chrono::milliseconds(8);
  static constexpr Duration kLongestPause = std::chrono::seconds(1);
  static constexpr int kTimetableReads = 4;
  static constexpr Duration kReadAhead = std::chrono::microseconds(20);
  static constexpr int kReadAheadReads = 64;
  static constexpr int kReadAheadRetry = 16;
  static constexpr int kReadsPerClock = 8;
  static constexpr Duration kChangeGuard = std::chrono::milliseconds(5);
  static constexpr Duration kUnboundedLongestStep = std::chrono::milliseconds(10);
  static constexpr Duration kUnboundedLongestGuard = std::chrono::seconds(1);

  // `history` is what this wait of the handshake learnt the last time; it must outlive the wait.
  // The wait's deadline (its end, or the time at which a long wait is told) is the caller's:
  // every sleep ends by it.
  WaitPolicy(WaitKind kind, AnswerTime& history, Duration characterTime);

  // Before the first look of a bounded wait: whether it sleeps first (next() then says how).
  bool sleepsFirst(const LineOffer& line) const;
  // After a look that missed: whether the deadline has come. While the wait reads on, the clock
  // is read only every few reads, and between those the answer is no.
  bool pastDeadline(const Clock& clock, TimePoint deadline);
  // While the wait reads on: the next read needs no decision (nor the clock); true once counted.
  bool readsOnAtOnce() {
    if (!readingOn() || reads_ % kReadsPerClock == 0) return false;
    ++reads_;
    return true;
  }
  // After a look that missed (and pastDeadline()), or before the first look where the wait
  // sleeps first.
  WaitStep next(const Clock& clock, TimePoint deadline, const LineOffer& line);
  // How long a sleep on the device's descriptor that next() asked for lasts, given how long
  // the line says it may sleep (`lineStep`: nothing where it cannot say) and whether what wakes
  // it comes with the answer (a character, the watcher) or the sleep only ends a step.
  Duration pauseFor(TimePoint deadline, std::optional<Duration> lineStep, bool wokenByAnswer);
  // The wait has what it waited for.
  void answered(const Clock& clock);

 private:
  // The clock as pastDeadline() last read it, or read now; the wait's beginning from the first.
  TimePoint now(const Clock& clock);
  WaitStep onTimetable(TimePoint now, TimePoint deadline, TimePoint next);
  bool readingOn() const { return reads_ > 0 && reads_ < kReadAheadReads; }

  WaitKind kind_;
  AnswerTime& history_;
  Duration characterTime_;
  bool missed_ = false;  // a look has missed, or the wait slept before its first look
  bool device_ = false;  // a line without a timetable
  bool timed_ = false;   // the clock has been read: began_ holds
  bool fresh_ = false;   // now_ was read by pastDeadline() for the next() that follows
  TimePoint began_{};
  TimePoint now_{};
  TimePoint readAheadUntil_{};
  int reads_ = 0;  // reads without a pause so far (kReadAheadReads once the read-ahead is over)
  int timetableReads_ = 0;
  int steps_ = 0;           // sleeps that only a step ended
  bool readAhead_ = false;  // the wait read on before it slept
  Duration stretch_{0};
};

}  // namespace kv
