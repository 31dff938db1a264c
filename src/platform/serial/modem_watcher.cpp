// The watcher thread. It waits in TIOCMIWAIT while a wait of the driver is armed, and goes on
// waiting there after telling one, as long as the next change finds another wait armed: on a
// line whose programmer answers slower than a look, every change then costs the thread one
// wake-up. A change that no armed wait wanted (the driver saw it with a look) sends the thread
// to sleep until the next arm(). TIOCMIWAIT returns on a change after it began; a change
// between the thread's look at DSR and the start of the wait is caught by the kernel's counts
// (TIOCGICOUNT), and the driver's waits read DSR again after a guard time in any case.
#include "platform/serial/modem_watcher.hpp"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

namespace kv {

namespace {

// The signal that ends a TIOCMIWAIT under way. Its handler does nothing: the wait returns
// EINTR and the thread finds that it is to stop.
int WakeSignal() {
  return SIGRTMIN;
}

void OnWakeSignal(int) {}

// The wake signal's handler, without SA_RESTART: a wait that it finds must return.
bool InstallWakeHandler() {
  struct sigaction wake {};
  wake.sa_handler = OnWakeSignal;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;
  return sigaction(WakeSignal(), &wake, nullptr) == 0;
}

bool Refusal(int error) {
  return error == ENOTTY || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
          nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

}  // namespace

std::unique_ptr<ModemLineWatcher> ModemLineWatcher::start(int device) {
  if (!InstallWakeHandler()) return nullptr;
  const int watched = fcntl(device, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return nullptr;
  const int event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event < 0) {
    ::close(watched);
    return nullptr;
  }
  std::unique_ptr<ModemLineWatcher> watcher(new ModemLineWatcher(watched, event));
  // The thread takes no signal but its own wake: a signal that ends the program must reach the
  // main thread, whose waits (a child program, a printer) end on it.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigdelset(&all, WakeSignal());
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return nullptr;
  return watcher;
}

ModemLineWatcher::ModemLineWatcher(int watched, int event) : watched_(watched), event_(event) {}

ModemLineWatcher::~ModemLineWatcher() {
  stopping_.store(true);
  if (thread_.joinable()) {
    // From here on the thread's requests go to the eventfd and fail; a wait already under way
    // on the device ends with the signal, a sleep until armed with the futex.
    dup3(event_, watched_, O_CLOEXEC);
    armed_.store(1);
    FutexWake(armed_);
    pthread_kill(thread_.native_handle(), WakeSignal());
    thread_.join();
  }
  ::close(watched_);
  ::close(event_);
}

void ModemLineWatcher::arm(bool dsr) {
  armedDsr_.store(dsr);
  armed_.store(1);
  if (idle_.load()) FutexWake(armed_);
}

void ModemLineWatcher::looked() {
  // The waits that sleep elsewhere look often: with nothing armed and nothing told, a look
  // costs two plain loads. A tell under way is taken off at the next look.
  if (armed_.load(std::memory_order_relaxed) == 0 && !told_.load(std::memory_order_relaxed)) return;
  armed_.store(0);
  if (!told_.exchange(false)) return;
  eventfd_t count = 0;
  eventfd_read(event_, &count);
}

void ModemLineWatcher::tell() {
  eventfd_write(event_, 1);
  told_.store(true);
}

// The DSR changes the kernel has counted; -1 where it keeps no counts.
int ModemLineWatcher::changeCount() const {
  serial_icounter_struct counts{};
  return ioctl(watched_, TIOCGICOUNT, &counts) == 0 ? counts.dsr : -1;
}

bool ModemLineWatcher::dsrNow(bool& dsr) const {
  int lines = 0;
  if (ioctl(watched_, TIOCMGET, &lines) != 0) return false;
  dsr = (lines & TIOCM_DSR) != 0;
  return true;
}

void ModemLineWatcher::sleepUntilArmed() {
  idle_.store(true);
  while (armed_.load() == 0 && !stopping_.load()) FutexWait(armed_, 0);
  idle_.store(false);
}

void ModemLineWatcher::run() {
  bool keepWatching = false;  // go on waiting on the device without an arm()
  int counted = -1;           // the kernel's count of DSR changes, as last accounted for
  while (!stopping_.load()) {
    if (!keepWatching) {
      sleepUntilArmed();
      if (stopping_.load()) break;
      // DSR may have changed since the armed wait looked at it.
      counted = changeCount();
      bool dsr = false;
      if (dsrNow(dsr) && dsr != armedDsr_.load()) {
        if (armed_.exchange(0) != 0) tell();
        continue;
      }
    }
    // A change since the last account, before the wait on the device begins, would wake
    // nothing: the counts tell of it.
    if (const int now = changeCount(); now != counted) {
      counted = now;
      keepWatching = armed_.exchange(0) != 0;
      if (keepWatching) tell();
      continue;
    }
    keepWatching = false;
    if (ioctl(watched_, TIOCMIWAIT, TIOCM_DSR) != 0) {
      if (errno == EINTR) continue;
      if (!stopping_.load())
        state_.store(Refusal(errno) ? State::Refused : State::Ended, std::memory_order_release);
      tell();
      return;
    }
    counted = changeCount();
    // A wait sleeps for this change: tell it, and watch on for the next. A change nobody slept
    // for was seen by a look: sleep until the next wait is armed.
    if (armed_.exchange(0) != 0) {
      tell();
      keepWatching = true;
    }
  }
}

// ---- ModemChangeSleep ------------------------------------------------------------------------

std::unique_ptr<ModemChangeSleep> ModemChangeSleep::start(int device) {
  if (!InstallWakeHandler()) return nullptr;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = WakeSignal();
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));  // glibc names it no better
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return nullptr;
  return std::unique_ptr<ModemChangeSleep>(new ModemChangeSleep(device, timer));
}

ModemChangeSleep::~ModemChangeSleep() {
  timer_delete(static_cast<timer_t>(timer_));
}

ModemChangeSleep::Woke ModemChangeSleep::sleep(bool dsr, Duration longest) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(longest);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(longest - seconds);
  // A zero time would disarm the timer: the shortest guard is a nanosecond. The timer goes on
  // signalling at that interval: a signal that came before the thread was in its wait (it was
  // kept from running for longer than the guard) is followed by another.
  const timespec guard{seconds.count(), std::max<long>(rest.count(), 1)};
  const itimerspec every{guard, guard};
  const itimerspec off{};
  const auto timer = static_cast<timer_t>(timer_);
  if (timer_settime(timer, 0, &every, nullptr) != 0) {
    error_ = errno;
    return Woke::Failed;
  }
  int lines = 0;
  int result = ioctl(device_, TIOCMGET, &lines);
  if (result == 0 && ((lines & TIOCM_DSR) != 0) == dsr)
    result = ioctl(device_, TIOCMIWAIT, TIOCM_DSR);
  const int error = errno;
  // Disarmed before anything else can block: the timer's signal must not end another wait.
  timer_settime(timer, 0, &off, nullptr);
  if (result == 0) return Woke::Change;
  if (error == EINTR) return Woke::Interrupted;
  error_ = error;
  return Refusal(error) ? Woke::Refused : Woke::Failed;
}

}  // namespace kv
