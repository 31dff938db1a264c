// Children started with posix_spawn and waited for on a pidfd.
#include "platform/printer/child_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/end_signals.hpp"

extern char** environ;

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor that is closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The child's environment: ours, with its messages in the C locale.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  env.emplace_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Standard input from `input` (/dev/null when -1), standard output and error to `output` and
// `errors`, no other descriptor, in a new session without a controlling terminal. Gives the
// child's pid or -1.
pid_t spawnDirect(std::vector<std::string> args, int input, int output, int errors) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  if (input >= 0)
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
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

// A memory file holding `input`, read from its start; -1 when it cannot be made.
int inputFile(std::string_view input) {
  const int fd = memfd_create("kv5136-child-input", MFD_CLOEXEC);
  if (fd < 0) return -1;
  while (!input.empty()) {
    const ssize_t n = ::write(fd, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes what waits on the reading end of an output pipe, keeping up to the limit. False at
// the end of the stream.
bool takeOutput(int fd, std::string& kept) {
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      const std::size_t room = kChildOutputLimit - std::min(kept.size(), kChildOutputLimit);
      kept.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The parent of every process that /proc lists.
std::map<pid_t, pid_t> parentsOfAll() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return parents;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/stat";
    std::FILE* stat = std::fopen(path.c_str(), "re");
    if (stat == nullptr) continue;
    std::array<char, 512> line{};
    const std::size_t got = std::fread(line.data(), 1, line.size() - 1, stat);
    std::fclose(stat);  // NOLINT(cert-err33-c): a stream only read from has lost nothing
    // "pid (name) state ppid ...": the name may hold blanks and brackets, the last ")" ends it.
    const std::string_view text(line.data(), got);
    const std::size_t close = text.rfind(')');
    long parent = 0;
    if (close != std::string_view::npos &&
        std::sscanf(line.data() + close + 1, " %*c %ld", &parent) == 1)
      parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  ::closedir(proc);
  return parents;
}

// This process's descendants: its children, theirs, and so on.
std::set<pid_t> descendants() {
  const std::map<pid_t, pid_t> parents = parentsOfAll();
  std::set<pid_t> found;
  std::vector<pid_t> open{::getpid()};
  while (!open.empty()) {
    const pid_t parent = open.back();
    open.pop_back();
    for (const auto& [pid, ppid] : parents)
      if (ppid == parent && found.insert(pid).second) open.push_back(pid);
  }
  return found;
}

// How often the leftovers of a child are looked for and ended before the rest is left: each
// round ends what was found and reaps what has become ours.
constexpr int kLeftoverRounds = 16;

// Ends every descendant of this process that was not there before the child started
// (`before`): whatever the child left running, in its group or in a session it moved to. As
// the subreaper, this process has become the parent of each one whose parent died, and reaps it.
void endLeftovers(const std::set<pid_t>& before) {
  for (int round = 0; round < kLeftoverRounds; ++round) {
    std::vector<pid_t> left;
    for (const pid_t pid : descendants())
      if (before.count(pid) == 0) left.push_back(pid);
    if (left.empty()) return;
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    for (const pid_t pid : left)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
}

int exitStatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits until the child has ended (`pidfd` is readable), the deadline has passed or an end
// signal came, taking what it writes to its output pipes meanwhile; sets run.end.
void awaitChild(int pidfd, int outFd, int errFd, Clock::time_point deadline,
                const HeldEndSignals& held, ChildRun& run) {
  std::array<pollfd, 3> fds{{{pidfd, POLLIN, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
  run.end = ChildRun::End::TimedOut;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                        static_cast<long>(left.count() % 1000000000)};
    const int ready = ppoll(fds.data(), fds.size(), &wait, held.waitMask());
    if (ready < 0) {
      if (errno == EINTR) run.end = ChildRun::End::Interrupted;
      return;
    }
    if (fds[1].revents != 0 && !takeOutput(fds[1].fd, run.output)) fds[1].fd = -1;
    if (fds[2].revents != 0 && !takeOutput(fds[2].fd, run.errors)) fds[2].fd = -1;
    if (fds[0].revents != 0 || (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0)) break;
  }
  run.end = ChildRun::End::Exited;
  // What it wrote just before it ended; a process it left may hold the pipes open, so this
  // takes only what is there.
  if (fds[1].fd >= 0) takeOutput(fds[1].fd, run.output);
  if (fds[2].fd >= 0) takeOutput(fds[2].fd, run.errors);
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& args, std::string_view input,
                  std::chrono::milliseconds timeout) {
  ChildRun run;
  if (args.empty()) return run;
  Descriptor in(input.empty() ? -1 : inputFile(input));
  if (!input.empty() && in.get() < 0) return run;
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if (pipe2(out.data(), O_CLOEXEC) != 0) return run;
  Descriptor outRead(out[0]);
  Descriptor outWrite(out[1]);
  if (pipe2(err.data(), O_CLOEXEC) != 0) return run;
  Descriptor errRead(err[0]);
  Descriptor errWrite(err[1]);
  fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  fcntl(errRead.get(), F_SETFL, O_NONBLOCK);

  // What the child starts stays below this process, whichever session it moves to, so that it
  // can be ended with the child.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::set<pid_t> before = descendants();
  // An end signal that comes from here on, before the wait too, cuts the wait short.
  const HeldEndSignals held;
  const pid_t pid = spawnDirect(args, in.get(), outWrite.get(), errWrite.get());
  outWrite.reset();
  errWrite.reset();
  in.reset();
  if (pid < 0) return run;

  // Without a pidfd (a kernel before 5.3) the end of both output streams stands for its end.
  const Descriptor pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  awaitChild(pidfd.get(), outRead.get(), errRead.get(), Clock::now() + timeout, held, run);
  // The child is not reaped yet, so its process group is still its own to end.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  endLeftovers(before);
  if (run.end == ChildRun::End::Exited) run.status = exitStatusOf(status);
  return run;
}

}  // namespace kv
