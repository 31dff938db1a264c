// The rules of the driver's waits, each on the virtual clock against a programmer whose answer
// comes at a set time after the wait began: a look costs a microsecond, a sleep that the answer
// can end (the line's own sleep, a descriptor that wakes on the change) ends when it comes, a
// step does not. The figures are written out, not taken from the policy's constants, so that a
// change of a rule shows here.
#include "link/wait_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr Duration kCharacterTime = 1042us;  // 9600 baud
constexpr Duration kLook = 1us;

// The line as the wait sees it.
struct Line {
  const char* name;
  bool timetable = false;        // the simulated programmer
  bool sleepsOnLine = false;     // TIOCMIWAIT (DSR), a poll of the device (line status)
  std::optional<Duration> step;  // what prepareWait() says: the device's step or guard
  bool wokenByChange = false;    // what the idle point sleeps on wakes with the answer
};

const Line kMiwait{"TIOCMIWAIT", false, true, 50ms, true};            // bounded: in the line
const Line kSteps{"TIOCMIWAIT refused", false, false, 100us, false};  // looked at in steps

struct WaitRun {
  int looks = 0;
  int lineSleeps = 0;
  int idleSleeps = 0;
  std::vector<Duration> sleeps;  // how long each sleep lasted
  std::optional<Duration> seenAt;
  bool timedOut = false;
};

// One wait, as the driver carries the decisions out. `answerAt`: when the awaited change comes,
// after the wait began; nothing: never. An unbounded wait is given up after `patience`.
WaitRun RunWait(WaitKind kind, AnswerTime& history, const Line& line,
                std::optional<Duration> answerAt, Duration patience = 10s,
                TimePoint nextChange = TimePoint::max()) {
  VirtualClock clock;
  const TimePoint start = clock.now();
  WaitPolicy policy(kind, history, kCharacterTime);
  // The driver's bounded waits last a second; the announced ones until the answer.
  const TimePoint deadline = kind.unbounded ? TimePoint::max() : start + 1s;
  WaitRun run;
  auto sleep = [&](Duration length, bool endsAtAnswer, bool onLine) {
    if (endsAtAnswer && answerAt)
      length = std::min(length, std::max(*answerAt - (clock.now() - start), 0us));
    clock.sleepFor(length);
    run.sleeps.push_back(length);
    ++(onLine ? run.lineSleeps : run.idleSleeps);
  };
  auto step = [&] {
    const LineOffer offer{line.timetable ? std::optional<TimePoint>(nextChange) : std::nullopt,
                          line.sleepsOnLine};
    const WaitStep s = policy.next(clock, deadline, offer);
    if (s.move == WaitMove::ReadOn) return;
    if (line.timetable) return sleep(s.length, false, false);
    if (s.move == WaitMove::SleepOnLine && kind.modemStatus) return sleep(s.length, true, true);
    const Duration length = policy.pauseFor(deadline, line.step, line.wokenByChange);
    sleep(length, line.wokenByChange || s.move == WaitMove::SleepOnLine,
          s.move == WaitMove::SleepOnLine);
  };
  if (policy.sleepsFirst(LineOffer{std::nullopt, line.sleepsOnLine && !line.timetable})) step();
  for (;;) {
    ++run.looks;
    clock.sleepFor(kLook);
    if (answerAt && clock.now() - start >= *answerAt) {
      policy.answered(clock);
      run.seenAt = clock.now() - start;
      return run;
    }
    if (kind.unbounded ? clock.now() - start >= patience : policy.pastDeadline(clock, deadline)) {
      run.timedOut = true;
      return run;
    }
    step();
  }
}

constexpr WaitKind kBoundedDsr{true, false};
constexpr WaitKind kAnnouncedDsr{true, true};
constexpr WaitKind kCharacter{false, false};

// Rule 2: a programmer that answered within the read-ahead is read on for, and nothing sleeps.
TEST(WaitPolicy, AProgrammerThatAnswersWithinTheReadAheadIsReadOnFor) {
  for (const Line& line : {kMiwait, kSteps}) {
    AnswerTime history;
    for (int wait = 0; wait < 40; ++wait) {
      const WaitRun run = RunWait(kBoundedDsr, history, line, 5us);
      EXPECT_EQ(run.lineSleeps + run.idleSleeps, 0) << line.name << ", wait " << wait;
      EXPECT_EQ(run.seenAt, 5us) << line.name << ", wait " << wait;
    }
    // One that answers after 30 us is read on for 20 us (to the next look at the clock, which is
    // read every eighth look) and then slept for.
    const WaitRun late = RunWait(kBoundedDsr, history, line, 30us);
    EXPECT_EQ(late.looks, 26) << line.name << ": the first look, 24 more, the one after the sleep";
    EXPECT_GT(late.lineSleeps + late.idleSleeps, 0) << line.name;
  }
}

// Rules 2 and 3: a programmer that answers in 200 us. The first wait reads on, then sleeps once
// in the line and is woken by the answer; the waits after it sleep before their first look;
// every sixteenth tries the read-ahead again.
TEST(WaitPolicy, AProgrammerThatAnswersIn200UsIsSleptForOnce) {
  AnswerTime history;
  const WaitRun first = RunWait(kBoundedDsr, history, kMiwait, 200us);
  EXPECT_EQ(first.looks, 26);  // the first, 24 of the read-ahead, the one after the sleep
  EXPECT_EQ(first.lineSleeps, 1);
  EXPECT_EQ(first.seenAt, 201us);
  std::string pattern;  // per wait: "r" read on first, "s" slept before the first look
  for (int wait = 0; wait < 34; ++wait) {
    const WaitRun run = RunWait(kBoundedDsr, history, kMiwait, 200us);
    EXPECT_EQ(run.lineSleeps, 1) << "wait " << wait;
    EXPECT_EQ(run.idleSleeps, 0) << "wait " << wait;
    EXPECT_LE(run.seenAt, 201us) << "wait " << wait;
    pattern += run.looks == 1 ? 's' : 'r';
  }
  EXPECT_EQ(pattern, "ssssssssssssssssrssssssssssssssssr");
}

// Rule 3 for the line status: a character that comes in 200 us is slept for once, in the line
// (a poll of the device alone), for as long as the line says.
TEST(WaitPolicy, AWaitForACharacterSleepsInTheLineUntilItComes) {
  AnswerTime history;
  const Line device{"device", false, true, Duration::max(), true};
  const WaitRun run = RunWait(kCharacter, history, device, 200us);
  EXPECT_EQ(run.lineSleeps, 1);
  EXPECT_EQ(run.seenAt, 201us);
  EXPECT_EQ(RunWait(kCharacter, history, device, 200us).looks, 1) << "it then sleeps first";
}

// A programmer that never answers: a bounded wait runs out after a second, woken only by its
// 5 ms guard; the announced waits sleep on what wakes them with the answer (the watcher's guard,
// 50 ms growing to 1 s) or in steps that grow to 10 ms.
TEST(WaitPolicy, AProgrammerThatNeverAnswers) {
  struct Case {
    const char* name;
    WaitKind kind;
    Line line;
    int sleeps;        // in the bounded wait's second, or in 10 s of an announced one
    Duration longest;  // the longest sleep
  };
  const Line watcher{"watcher", false, false, 50ms, true};
  const std::vector<Case> cases = {
      {"bounded, TIOCMIWAIT", kBoundedDsr, kMiwait, 200, 5ms},
      // 50 ms, 100 ms ... 800 ms (1.55 s in all), then 1 s guards for the rest of 10 s.
      {"announced, the watcher", kAnnouncedDsr, watcher, 14, 1s},
      // 100 us, 200 us ... 6.4 ms (0.0127 s in all), then 10 ms steps for the rest of 10 s.
      {"announced, TIOCMIWAIT refused", kAnnouncedDsr, kSteps, 1006, 10ms},
  };
  for (const Case& c : cases) {
    AnswerTime history;
    const WaitRun run = RunWait(c.kind, history, c.line, std::nullopt);
    EXPECT_TRUE(run.timedOut) << c.name;
    EXPECT_NEAR(run.lineSleeps + run.idleSleeps, c.sleeps, 2) << c.name;
    EXPECT_EQ(*std::max_element(run.sleeps.begin(), run.sleeps.end()), c.longest) << c.name;
  }
  // The bounded wait ends at its deadline, a second after it began.
  AnswerTime history;
  EXPECT_TRUE(RunWait(kBoundedDsr, history, kMiwait, 1002ms).timedOut);
  EXPECT_EQ(RunWait(kBoundedDsr, history, kMiwait, 999ms).seenAt, 999ms + kLook);
}

// A device that cannot signal its changes (TIOCMIWAIT refused): a bounded wait looks in the
// device's own steps of 100 us; an announced one in steps that double from there to 10 ms.
TEST(WaitPolicy, ADeviceThatCannotSignalChangesIsLookedAtInSteps) {
  AnswerTime history;
  const WaitRun bounded = RunWait(kBoundedDsr, history, kSteps, 250us);
  EXPECT_EQ(bounded.lineSleeps, 0);
  EXPECT_EQ(bounded.seenAt, 328us) << "25 looks of read-ahead, then 100 us steps";
  EXPECT_EQ(RunWait(kBoundedDsr, history, kSteps, 5us).looks, 2)
      << "a step, which the answer cannot end, is never taken before the first look";
  // A programmer that answers in microseconds and is late once: the next wait sleeps at once
  // and has its answer after one step, not knowing how fast it came; the one after it reads on
  // again and sees it at once.
  AnswerTime fast;
  EXPECT_EQ(RunWait(kBoundedDsr, fast, kSteps, 60us).idleSleeps, 1);
  EXPECT_EQ(RunWait(kBoundedDsr, fast, kSteps, 5us).idleSleeps, 1);
  const WaitRun after = RunWait(kBoundedDsr, fast, kSteps, 5us);
  EXPECT_EQ(after.idleSleeps, 0);
  EXPECT_EQ(after.seenAt, 5us);
  const WaitRun announced = RunWait(kAnnouncedDsr, history, kSteps, 30ms);
  const std::vector<Duration> doubling = {100us,  200us,  400us, 800us, 1600us,
                                          3200us, 6400us, 10ms,  10ms};
  ASSERT_GE(announced.sleeps.size(), doubling.size());
  EXPECT_EQ(std::vector<Duration>(announced.sleeps.begin(),
                                  announced.sleeps.begin() + static_cast<long>(doubling.size())),
            doubling);
}

// Rule 1: the simulated programmer's timetable paces the wait: until its next change, at least
// 8 ms and at most 1 s (an announced wait, which has no deadline to end it sooner); with
// nothing due, four more looks and then a character time.
TEST(WaitPolicy, ALineWithATimetableIsPacedByIt) {
  const Line sim{"simulated", true, false, std::nullopt, false};
  struct Case {
    Duration next;  // the timetable's next change, after the wait began
    Duration sleep;
  };
  // The first look is a microsecond into the wait.
  const std::vector<Case> cases = {{3ms, 8ms}, {20ms, 19'999us}, {5s, 1s}};
  for (const Case& c : cases) {
    AnswerTime history;
    const WaitRun run = RunWait(kAnnouncedDsr, history, sim, 30ms, 10s, TimePoint{} + c.next);
    ASSERT_FALSE(run.sleeps.empty()) << c.next.count();
    EXPECT_EQ(run.sleeps.front(), c.sleep) << c.next.count();
  }
  AnswerTime history;
  const WaitRun due = RunWait(kBoundedDsr, history, sim, 20ms, 10s, TimePoint{});
  EXPECT_EQ(due.looks - static_cast<int>(due.sleeps.size()), 5)
      << "four more looks before it sleeps";
  EXPECT_EQ(due.sleeps.front(), kCharacterTime);
  EXPECT_EQ(history.last, 0us) << "a timetable's waits teach the device's read-ahead nothing";
}

}  // namespace
}  // namespace kv
