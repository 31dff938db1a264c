// The printer sinks: a file or device node, and the CUPS spooler's programs.
#include "platform/printer/printer_sinks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/end_signals.hpp"
#include "platform/pipe_write.hpp"
#include "platform/printer/child_process.hpp"
#include "platform/printer/foreign_text.hpp"

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Whether an executable of that name is on PATH (empty entries, the current directory, are
// not searched).
bool onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Whether `path` lies inside the directory `dir`, both taken as absolute and without "." or
// ".." (symbolic links are not followed).
bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) p = path;
  std::filesystem::path d = std::filesystem::absolute(dir, ec);
  if (ec) d = dir;
  p = p.lexically_normal();
  d = d.lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    if (di->empty()) continue;  // the trailing separator of "/dev/"
    if (pi == p.end() || *pi != *di) return false;
  }
  return pi != p.end() && !pi->empty();
}

// "10 s", or "300 ms" for what is not whole seconds.
std::string durationText(milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// The lines of lpstat's output.
template <typename Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (visit(line)) return;
  }
}

}  // namespace

// ---- FilePrinter -------------------------------------------------------------------------

FilePrinter::FilePrinter(std::filesystem::path path, milliseconds timeout,
                         const std::filesystem::path& devices)
    : path_(std::move(path)), timeout_(timeout), device_(inside(path_, devices)) {}

std::optional<std::string> FilePrinter::unusable(const std::filesystem::path& path,
                                                 const std::filesystem::path& devices) {
  if (inside(path, devices)) return std::nullopt;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  struct stat st {};
  int error = 0;
  if (::stat(dir.c_str(), &st) != 0)
    error = errno;
  else if (!S_ISDIR(st.st_mode))
    error = ENOTDIR;
  else if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    error = EISDIR;
  if (error == 0) return std::nullopt;
  return "cannot open the printer file '" + path.string() +
         "': " + std::generic_category().message(error);
}

FilePrinter::~FilePrinter() {
  close();
}

bool FilePrinter::open() {
  if (fd_ >= 0) return true;
  // Non-blocking, so that a printer that does not take a character is noticed and timed out
  // instead of hanging the program; a FIFO without a reader is not ready. A device that does
  // not exist is not ready either: the file it would create is printed to by nobody.
  const int create = device_ ? 0 : O_CREAT;
  fd_ =
      ::open(path_.c_str(), O_WRONLY | O_APPEND | create | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    trouble_ = errno == ENXIO ? path_.string() + " is a FIFO or device that nobody reads"
                              : "cannot open " + path_.string() + ": " +
                                    std::generic_category().message(errno);
    return false;
  }
  struct stat st {};
  fifo_ = ::fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
  return true;
}

void FilePrinter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FilePrinter::ready() {
  block_.clear();
  failed_ = false;
  trouble_.clear();
  return open();
}

bool FilePrinter::send(std::uint8_t c) {
  if (failed_ || !open()) return false;
  block_.push_back(static_cast<char>(c));
  return block_.size() < kPrinterBlock || writeBlock();
}

bool FilePrinter::writeBlock() {
  std::size_t done = 0;
  auto deadline = Clock::now() + timeout_;
  // A printer that takes nothing is waited for up to the time-out, but a signal that ends the
  // program ends the wait at once: the write fails, and the caller sees the signal. The signals
  // are held only once a wait is due, so that a printer that takes every block costs no more
  // calls.
  std::optional<HeldEndSignals> held;
  while (done < block_.size()) {
    const ssize_t n = writeWithoutSigpipe(fd_, block_.data() + done, block_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      deadline = Clock::now() + timeout_;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int left = millisecondsLeft(deadline);
    const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (full && left > 0) {
      if (!held) held.emplace();
      pollfd p{fd_, POLLOUT, 0};
      const timespec wait{left / 1000, static_cast<long>(left % 1000) * 1000000};
      if (ppoll(&p, 1, &wait, held->waitMask()) >= 0 || errno != EINTR) continue;
    } else if (full) {
      trouble_ = path_.string() + " took no character for " + durationText(timeout_);
    } else if (n < 0) {
      trouble_ = errno == EPIPE ? "nobody reads " + path_.string() + " any more"
                                : "cannot write to " + path_.string() + ": " +
                                      std::generic_category().message(errno);
    }
    failed_ = true;
    block_.clear();
    return false;
  }
  block_.clear();
  return true;
}

// A FIFO keeps what its reader has not read; the print is printed once all is read. The FIFO
// cannot wake a writer when its reader takes characters, so the wait looks again in steps of
// its own, and gives up after the time-out without a character taken, or at a signal that
// ends the program.
void FilePrinter::drain() {
  constexpr timespec kStep{0, 10'000'000};
  const HeldEndSignals held;
  int before = -1;
  auto deadline = Clock::now() + timeout_;
  for (;;) {
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread <= 0) return;
    pollfd p{fd_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0) {
      trouble_ = "nobody reads " + path_.string() + " any more; " + std::to_string(unread) +
                 " characters of the print were not read";
      return;
    }
    if (unread != before) {
      before = unread;
      deadline = Clock::now() + timeout_;
    } else if (Clock::now() >= deadline) {
      trouble_ = "the reader of " + path_.string() + " took no character for " +
                 durationText(timeout_) + "; " + std::to_string(unread) +
                 " characters of the print were not read";
      return;
    }
    if (ppoll(nullptr, 0, &kStep, held.waitMask()) < 0 && errno == EINTR) return;
  }
}

std::string FilePrinter::endPrint(std::string_view title) {
  const bool taken = failed_ || fd_ < 0 || block_.empty() || writeBlock();
  if (taken && !failed_ && fd_ >= 0 && fifo_) drain();
  close();
  if (taken) return {};
  return "the printer " + path_.string() + " did not take the end of the print \"" +
         std::string(title) + "\"";
}

void FilePrinter::dropPrint() {
  if (fd_ >= 0 && !failed_ && !block_.empty()) {
    const ssize_t written = writeWithoutSigpipe(fd_, block_.data(), block_.size());
    static_cast<void>(written);  // what the device did not take is given up with the print
  }
  block_.clear();
  close();
}

// ---- SpoolerPrinter ----------------------------------------------------------------------

std::optional<std::string> DefaultDestinationOf(const std::string& lpstatOutput) {
  constexpr std::string_view kLead = "system default destination: ";
  std::optional<std::string> destination;
  forEachLine(lpstatOutput, [&](std::string_view line) {
    if (line.substr(0, kLead.size()) != kLead || line.size() == kLead.size()) return false;
    destination = std::string(line.substr(kLead.size()));
    return true;
  });
  return destination;
}

bool AcceptsJobs(const std::string& lpstatOutput, std::string_view queue) {
  constexpr std::string_view kAccepting = " accepting requests";
  bool accepts = false;
  forEachLine(lpstatOutput, [&](std::string_view line) {
    accepts = line.size() > queue.size() && line.substr(0, queue.size()) == queue &&
              line.substr(queue.size(), kAccepting.size()) == kAccepting;
    return accepts;
  });
  return accepts;
}

SpoolerPrinter::SpoolerPrinter(std::optional<std::string> queue, SpoolerTimeouts timeouts)
    : queue_(std::move(queue)), timeouts_(timeouts) {}

// The queue a print goes to: the one named, or the default destination.
bool SpoolerPrinter::findQueue(std::string& queue) {
  if (queue_) {
    queue = *queue_;
    return true;
  }
  const ChildRun asked = RunChild({"lpstat", "-d"}, {}, timeouts_.ask);
  const auto destination = asked.end == ChildRun::End::Exited && asked.status == 0
                               ? DefaultDestinationOf(asked.output)
                               : std::nullopt;
  if (!destination) {
    trouble_ = "lpstat -d names no default destination (give one with --printer lp:QUEUE)";
    return false;
  }
  // An instance of a queue ("Office/duplex") prints on the queue.
  queue = destination->substr(0, destination->find('/'));
  return true;
}

bool SpoolerPrinter::ready() {
  job_.clear();
  trouble_.clear();
  if (!onPath("lp")) {
    trouble_ = "lp is not installed (Debian package cups-client)";
    return false;
  }
  std::string queue;
  if (!findQueue(queue)) return false;
  // A queue that does not exist, one that rejects jobs and a scheduler that is down all make
  // lpstat say something other than that the queue is accepting requests.
  const ChildRun asked = RunChild({"lpstat", "-a", queue}, {}, timeouts_.ask);
  if (asked.end == ChildRun::End::Exited && asked.status == 0 && AcceptsJobs(asked.output, queue))
    return true;
  trouble_ = "lpstat -a does not say that the queue " + queue + " is accepting requests";
  return false;
}

bool SpoolerPrinter::send(std::uint8_t c) {
  job_.push_back(static_cast<char>(c));
  return true;
}

std::vector<std::string> SpoolerPrinter::submitArguments(std::string_view title) const {
  std::vector<std::string> args{"lp"};
  if (queue_) {
    args.emplace_back("-d");
    args.push_back(*queue_);
  }
  args.emplace_back("-o");
  args.emplace_back("raw");
  args.emplace_back("-t");
  args.emplace_back(title);
  return args;
}

std::string SpoolerPrinter::endPrint(std::string_view title) {
  trouble_ = submit(title);
  return trouble_;
}

std::string SpoolerPrinter::submit(std::string_view title) {
  if (job_.empty()) return {};
  const std::string job = std::move(job_);
  job_.clear();
  const ChildRun run = RunChild(submitArguments(title), job, timeouts_.submit);
  const std::string print = "the print \"" + std::string(title) + "\"";
  switch (run.end) {
    case ChildRun::End::Exited:
      if (run.status == 0) return {};
      if (const std::string said = ForeignLine(run.errors); !said.empty())
        return "lp refused " + print + ": " + said;
      return "lp refused " + print + " (exit status " + std::to_string(run.status) + ")";
    case ChildRun::End::NotStarted:
      return "lp could not be started for " + print;
    case ChildRun::End::TimedOut:
      return "lp did not take " + print + " within " + durationText(timeouts_.submit) +
             " and was ended";
    case ChildRun::End::Interrupted:
      return "lp was ended by a signal before it took " + print;
  }
  return {};
}

void SpoolerPrinter::dropPrint() {
  job_.clear();
}

}  // namespace kv
