// Whole reads, writes and copies on file descriptors.
#include "platform/files/descriptor_io.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace kv {

ssize_t ReadBytesAt(int fd, off_t offset, std::span<std::uint8_t> dest) {
  std::size_t got = 0;
  while (got < dest.size()) {
    // Each pass asks only for what is missing: if 60 of 100 bytes came, the next asks for 40 at
    // offset + 60.
    const ssize_t n =
        ::pread(fd, dest.data() + got, dest.size() - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero means the end of the file; without this break a short file would loop forever.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int WriteBytesAt(int fd, off_t offset, std::span<const std::uint8_t> src) {
  std::size_t put = 0;
  while (put < src.size()) {
    const ssize_t n =
        ::pwrite(fd, src.data() + put, src.size() - put, offset + static_cast<off_t>(put));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    put += static_cast<std::size_t>(n);
  }
  return 0;
}

int CopyContents(int from, int to) {
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    // The kernel advances in and out itself by what it copied, up to 1 MiB a call, so a retry
    // needs no bookkeeping.
    const ssize_t n = ::copy_file_range(from, &in, to, &out, std::size_t{1} << 20, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // a pair of files the kernel cannot copy between: through a buffer from here
  }
  std::array<std::uint8_t, 65536> chunk{};
  for (;;) {
    // Goes on from where the kernel's copying stopped, so nothing is copied twice.
    const ssize_t n = ReadBytesAt(from, in, chunk);
    if (n < 0) return errno;
    if (n == 0) return 0;
    // Only the n bytes just read are written, since a short last chunk leaves older bytes behind
    // it.
    if (const int error =
            WriteBytesAt(to, out, std::span(chunk).first(static_cast<std::size_t>(n))))
      return error;
    in += n;
    out += n;
  }
}

}  // namespace kv
