// A pseudo-terminal pair for the serial tests: the slave's path stands in for a serial device,
// the master is the far end of the cable. The kernel passes bytes between the two sides on a
// work queue, so reads wait in poll(2) until the bytes are there; the ceiling only keeps a
// broken test from hanging.
#pragma once

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kv::test {

inline constexpr auto kDeliveryCeiling = std::chrono::seconds(2);

class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::array<char, 128> name{};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name.data(), name.size()) != 0) {
      closeMaster();
      return;
    }
    path_ = name.data();
  }
  ~PtyPair() { closeMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& path() const { return path_; }
  // The far end, whose termios are the line's own.
  int master() const { return master_; }

  // The far end hangs up; the slave side then reads end-of-file.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  bool send(const std::vector<std::uint8_t>& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Reads up to n bytes from the far end, waiting until they have all come or the ceiling.
  std::vector<std::uint8_t> take(std::size_t n) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + kDeliveryCeiling;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      std::array<std::uint8_t, 256> buffer{};
      const ssize_t r = ::read(master_, buffer.data(), buffer.size());
      if (r > 0) got.insert(got.end(), buffer.begin(), buffer.begin() + r);
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string path_;
};

// The termios2 settings of a terminal descriptor, as the kernel holds them.
inline std::optional<termios2> termiosOf(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  return t;
}

}  // namespace kv::test
