// Whole reads, writes and copies on file descriptors at given offsets, each retried after a
// signal and after a short transfer, leaving the descriptors' own offsets alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace kv {

// Reads the bytes at `offset` into `dest`: how many there were (fewer at the end of the file;
// the rest of `dest` is left alone), or -1 on a failure.
ssize_t ReadBytesAt(int fd, off_t offset, std::span<std::uint8_t> dest);

// Writes all of `src` at `offset`: 0, or the errno value of the failure.
int WriteBytesAt(int fd, off_t offset, std::span<const std::uint8_t> src);

// Copies the whole of `from` to `to`, from both their starts: 0, or the errno value of the
// failure.
int CopyContents(int from, int to);

}  // namespace kv
