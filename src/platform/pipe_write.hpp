// One write(2) to a descriptor that may be a pipe or FIFO whose reader has gone (a trace viewer
// that was ended, a print filter that died): it fails with EPIPE like any other failure and
// leaves no SIGPIPE behind, whether or not the program ignores that signal.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace kv {

// write(2) of `size` bytes with SIGPIPE held back for the call and taken if the write raised
// it. Gives what write(2) gives, errno included.
ssize_t writeWithoutSigpipe(int fd, const void* data, std::size_t size);

}  // namespace kv
