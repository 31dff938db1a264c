// The modem-line watcher of a serial device: a helper thread that sleeps in TIOCMIWAIT until
// the device's DSR changes and then makes an eventfd readable, so that the idle point's poll(2)
// wakes on a change of DSR as it wakes on a character or a key. It watches for a wait that is
// about to sleep (arm()); while every change is seen by a look before a wait sleeps, the
// thread sleeps too. Drivers that refuse TIOCMIWAIT (some USB serial drivers) end the watch at
// once; the line then looks at DSR in steps.
//
// ModemChangeSleep is the other way to wait for DSR: the thread that acts on the change sleeps
// in TIOCMIWAIT itself, with a guard timer of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/clock.hpp"

namespace kv {

class ModemLineWatcher {
 public:
  enum class State { Watching, Refused, Ended };

  // Starts watching the device behind `device` through a descriptor of its own; nullptr when no
  // eventfd or thread can be had.
  static std::unique_ptr<ModemLineWatcher> start(int device);

  // Ends the watch: the thread's descriptor is made to name the eventfd, so that its next
  // request fails, and a signal ends a wait under way.
  ~ModemLineWatcher();
  ModemLineWatcher(const ModemLineWatcher&) = delete;
  ModemLineWatcher& operator=(const ModemLineWatcher&) = delete;

  // Readable once DSR differs from what the last arm() was told (and once when the watch ends).
  int descriptor() const { return event_; }
  // A wait is about to sleep until DSR is no longer `dsr`, as it was last read.
  void arm(bool dsr);
  // Takes note that DSR is being looked at now: what the descriptor told is taken off it. Call
  // it before reading the modem status.
  void looked();
  // Watching while the thread can wait on the device; Refused when the driver does not offer
  // TIOCMIWAIT; Ended when the device went away.
  State state() const { return state_.load(std::memory_order_acquire); }

 private:
  ModemLineWatcher(int watched, int event);
  void run();
  void sleepUntilArmed();
  void tell();
  int changeCount() const;
  bool dsrNow(bool& dsr) const;

  int watched_;  // the thread's own descriptor of the device
  int event_;
  // The futex word: 1 while a wait sleeps on the descriptor and nobody has told it yet.
  std::atomic<std::uint32_t> armed_{0};
  std::atomic<bool> armedDsr_{false};
  std::atomic<bool> idle_{false};  // the thread sleeps until armed
  std::atomic<bool> told_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<State> state_{State::Watching};
  std::thread thread_;
};

// The sleep of a thread that acts on a change of DSR itself (a wait in which no key can matter):
// TIOCMIWAIT in that thread, ended by the change, by a signal, or by a timer that signals the
// thread after the given time (and again at that interval, until the sleep is over). The kernel
// counts changes from the start of the sleep, so a change that came between the caller's look at
// DSR and the sleep goes unseen until that timer ends it.
class ModemChangeSleep {
 public:
  enum class Woke { Change, Interrupted, Refused, Failed };

  // For the calling thread, on the device behind `device` (which must stay open while the sleep
  // is used); nullptr when no timer can be had.
  static std::unique_ptr<ModemChangeSleep> start(int device);
  ~ModemChangeSleep();
  ModemChangeSleep(const ModemChangeSleep&) = delete;
  ModemChangeSleep& operator=(const ModemChangeSleep&) = delete;

  // Whether the calling thread is the one whose timer this is.
  bool forThisThread() const { return std::this_thread::get_id() == thread_; }
  // Sleeps until DSR is no longer `dsr` (as the caller last read it), a signal comes (the
  // timer's or another) or `longest` has passed (Interrupted). DSR is read once more after the
  // timer is set, just before the sleep, so that only a change in that last instant waits for
  // the timer. Refused: the driver offers no TIOCMIWAIT. Failed: see error().
  Woke sleep(bool dsr, Duration longest);
  int error() const { return error_; }

 private:
  ModemChangeSleep(int device, void* timer)
      : device_(device), timer_(timer), thread_(std::this_thread::get_id()) {}

  int device_;
  void* timer_;  // a timer_t
  std::thread::id thread_;
  int error_ = 0;
};

}  // namespace kv
