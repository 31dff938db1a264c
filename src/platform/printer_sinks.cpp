// The printer sinks: a file or device node, and the CUPS spooler started with posix_spawn.
#include "platform/printer_sinks.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/pipe_write.hpp"

extern char** environ;

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long lpstat may take to name the default destination, and how long the end of a print
// waits for lp to take the job.
constexpr milliseconds kLpstatTimeout{5000};
constexpr milliseconds kSubmitTimeout{10000};

int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The environment for the spooler's programs: ours, with their messages in the C locale so
// that lpstat's answer can be read.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `args[0]`, found on PATH, with the argument vector as given: standard input from
// `inputFd`, standard output to `outputFd` (either /dev/null when -1), standard error to
// /dev/null, no other descriptor, in a new session without a controlling terminal. Gives the
// child's pid or -1.
pid_t spawnDirect(std::vector<std::string> args, int inputFd, int outputFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  if (inputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of the program's (serial devices, the trace, the terminal) reaches it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // No signal blocked, and the signals the program handles or ignores at their defaults: an
  // ignored one (SIGPIPE, which the whole program ignores) would stay ignored across exec.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signo : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH, SIGALRM, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, signo);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = childEnvironment();
  std::vector<char*> argv = pointersTo(args);
  std::vector<char*> envp = pointersTo(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Waits until the child has ended or the deadline; true (with its wait status) when it
// ended and was reaped.
bool awaitChild(pid_t pid, Clock::time_point deadline, int& status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    for (;;) {
      pollfd p{pidfd, POLLIN, 0};
      const int r = poll(&p, 1, millisecondsLeft(deadline));
      if (r > 0 || millisecondsLeft(deadline) == 0) break;
      if (r < 0 && errno != EINTR) break;
    }
    ::close(pidfd);
    return waitpid(pid, &status, WNOHANG) == pid;
  }
  // No pidfd (an old kernel): wait without a limit.
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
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

// Runs `lpstat -d` and gives what it wrote, or nothing when it cannot be run or fails.
std::optional<std::string> lpstatDefault() {
  std::array<int, 2> pipeFds{-1, -1};
  if (pipe2(pipeFds.data(), O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawnDirect({"lpstat", "-d"}, -1, pipeFds[1]);
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return std::nullopt;
  }
  const auto deadline = Clock::now() + kLpstatTimeout;
  std::string output;
  for (;;) {
    pollfd p{pipeFds[0], POLLIN, 0};
    const int r = poll(&p, 1, millisecondsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // out of time
    std::array<char, 512> chunk{};
    const ssize_t n = ::read(pipeFds[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of its output
    if (output.size() < 65536) output.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  if (!awaitChild(pid, deadline, status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace

// ---- FilePrinter -------------------------------------------------------------------------

FilePrinter::FilePrinter(std::filesystem::path path, milliseconds timeout,
                         const std::filesystem::path& devices)
    : path_(std::move(path)), timeout_(timeout), device_(inside(path_, devices)) {}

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
  return fd_ >= 0;
}

void FilePrinter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FilePrinter::ready() {
  return open();
}

bool FilePrinter::send(std::uint8_t c) {
  if (!open()) return false;
  const auto deadline = Clock::now() + timeout_;
  for (;;) {
    const ssize_t n = writeWithoutSigpipe(fd_, &c, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int left = millisecondsLeft(deadline);
      if (left == 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, left);
      continue;
    }
    return false;
  }
}

void FilePrinter::endPrint() {
  close();
}

// ---- SpoolerPrinter ----------------------------------------------------------------------

std::optional<std::string> DefaultDestinationOf(const std::string& lpstatOutput) {
  constexpr std::string_view kLead = "system default destination: ";
  std::string_view rest(lpstatOutput);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.substr(0, kLead.size()) != kLead) continue;
    line.remove_prefix(kLead.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
  }
  return std::nullopt;
}

SpoolerPrinter::SpoolerPrinter(std::optional<std::string> queue) : queue_(std::move(queue)) {}

SpoolerPrinter::~SpoolerPrinter() {
  for (pid_t pid : unfinished_) {
    int status = 0;
    waitpid(pid, &status, WNOHANG);
  }
}

bool SpoolerPrinter::ready() {
  job_.clear();
  if (!onPath("lp")) return false;
  if (queue_) return true;
  const auto output = lpstatDefault();
  return output && DefaultDestinationOf(*output).has_value();
}

bool SpoolerPrinter::send(std::uint8_t c) {
  job_.push_back(static_cast<char>(c));
  return true;
}

std::vector<std::string> SpoolerPrinter::submitArguments() const {
  std::vector<std::string> args{"lp"};
  if (queue_) {
    args.emplace_back("-d");
    args.push_back(*queue_);
  }
  args.emplace_back("-o");
  args.emplace_back("raw");
  return args;
}

void SpoolerPrinter::endPrint() {
  std::erase_if(unfinished_, [](pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) != 0;
  });
  if (job_.empty()) return;
  const std::string job = std::move(job_);
  job_.clear();
  const int input = memfd_create("kv5136-print", MFD_CLOEXEC);
  if (input < 0) return;
  if (writeAll(input, job) && lseek(input, 0, SEEK_SET) == 0) {
    const pid_t pid = spawnDirect(submitArguments(), input, -1);
    int status = 0;
    if (pid > 0 && !awaitChild(pid, Clock::now() + kSubmitTimeout, status))
      unfinished_.push_back(pid);
  }
  ::close(input);
}

}  // namespace kv
