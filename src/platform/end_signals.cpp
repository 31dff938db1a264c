// Holding back the end signals around the platform's own waits.
#include "platform/end_signals.hpp"

#include <pthread.h>

namespace kv {

HeldEndSignals::HeldEndSignals() {
  sigset_t ends;
  sigemptyset(&ends);
  for (const int signo : kEndSignals) sigaddset(&ends, signo);
  pthread_sigmask(SIG_BLOCK, &ends, &previous_);
  // During the wait, only the end signals that were let through before are: any other signal
  // (a resize) waits until the wait is over instead of cutting it short.
  sigfillset(&waitMask_);
  for (const int signo : kEndSignals)
    if (sigismember(&previous_, signo) == 0) sigdelset(&waitMask_, signo);
}

HeldEndSignals::~HeldEndSignals() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kv
