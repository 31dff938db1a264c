// A write that raises no SIGPIPE.
#include "platform/pipe_write.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kv {

// SIGPIPE is blocked in the calling thread around one write, a signal that the write raised is
// taken while still blocked, and then the old mask and the write's errno are put back.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t n = ::write(fd, data, size);
  const int error = errno;
  // A SIGPIPE that was pending before the call is left pending, as taking it here would lose it.
  if (n < 0 && error == EPIPE && !pendingBefore) {
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

}  // namespace kv
