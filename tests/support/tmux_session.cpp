// The tmux driver. The pane runs a small shell script that notes the terminal settings and the
// exit status around the program; tmux itself is run through the shell, one command per call.
#include "support/tmux_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process.hpp"

namespace kv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Drives a real program in an 80 by 25 tmux pane: keys go in through tmux commands, and the screen
// comes back as captured text. Each session has its own directory for the tmux socket, its
// settings, the start script and the notes that script leaves behind. Since the pane answers in
// its own time, the wait functions poll the captured screen or the status note until a condition
// holds or time runs out. A wait that fails records a test failure showing the pane.
constexpr auto kPollStep = 10ms;
constexpr int kRows = 25;

// A file that is absent or cannot be read gives an empty string, which the callers rely on.
std::string ReadNote(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RightTrimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// The parent process id from /proc/PID/stat (the field after the command name in brackets).
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadNote("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold blanks and brackets, so the search is for the last bracket:
  // "42 (a) b) S 7" gives parent 7. A process that has just gone gives 0, which ends the walk in
  // programPid.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

}  // namespace

bool TmuxSession::Available() {
  return HaveProgram("tmux");
}

TmuxSession::TmuxSession(const fs::path& dir, const std::vector<std::string>& args,
                         const std::string& wrapper)
    : dir_(dir) {
  std::string program = ShellQuote(KV_BINARY_PATH);
  for (const std::string& arg : args) program += ' ' + ShellQuote(arg);
  // The wrapper text runs with "sh" as its $0 and the program with its arguments as "$@", so it
  // can start the program in its own way.
  if (!wrapper.empty()) program = "sh -c " + ShellQuote(wrapper) + " sh " + program;
  start(dir, "LANG=C.UTF-8 " + program);
}

TmuxSession::TmuxSession(const fs::path& dir, const Shell& shell) : dir_(dir) {
  start(dir, "HOME=" + ShellQuote(shell.home.string()) + " LANG=C.UTF-8 PS1=" +
                 ShellQuote(std::string(kPrompt) + " ") + " bash --norc --noprofile -i");
}

void TmuxSession::start(const fs::path& dir, const std::string& command) {
  // mkdtemp writes the final name over the X's in place, hence the modifiable string.
  std::string templ = (fs::temp_directory_path() / "kv5136-tmux-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  control_ = templ;
  // A private socket means a private tmux server, so killing it later cannot touch other sessions
  // of the user.
  socket_ = (control_ / "tmux.sock").string();

  std::ofstream(control_ / "tmux.conf") << "set -g status off\n"
                                           "set -g default-terminal tmux-256color\n"
                                           "set -g escape-time 0\n";
  const std::string notes = ShellQuote(control_.string());
  // The order in this script matters. $? is saved before stty can overwrite it, and the terminal
  // settings are noted before the status. The status file appears by a rename, so whoever sees it
  // finds it complete and after.stty already written.
  std::ofstream(control_ / "run.sh") << "cd " << ShellQuote(dir.string()) << " || exit 1\n"
                                     << "stty -g > " << notes << "/before.stty\n"
                                     << command << "\n"
                                     << "status=$?\n"
                                     << "stty -g > " << notes << "/after.stty\n"
                                     << "echo $status > " << notes << "/status.new && mv " << notes
                                     << "/status.new " << notes << "/status\n";
  const CommandResult started = RunShell(
      "tmux -S " + ShellQuote(socket_) + " -f " + ShellQuote((control_ / "tmux.conf").string()) +
      " new-session -d -s kv -x 80 -y 25 " +
      ShellQuote("sh " + ShellQuote((control_ / "run.sh").string())));
  // Only a test failure is recorded here, without an exception; later waits on such a session run
  // out of time.
  if (started.status != 0) ADD_FAILURE() << "tmux did not start: " << started.output;
}

TmuxSession::~TmuxSession() {
  // The server goes first, since its socket lies in the directory removed next. The error code
  // keeps the removal from throwing out of the destructor.
  RunShell("tmux -S " + ShellQuote(socket_) + " kill-server");
  std::error_code ec;
  fs::remove_all(control_, ec);
}

std::string TmuxSession::tmux(const std::string& arguments) const {
  return RunShell("tmux -S " + ShellQuote(socket_) + " " + arguments).output;
}

// tmux looks the name up as a key, so "Enter" presses Enter; text() sends the same word as five
// letters.
void TmuxSession::key(const std::string& name) {
  tmux("send-keys -t kv " + ShellQuote(name));
}

void TmuxSession::text(std::string_view characters) {
  // -l turns off the key name lookup, and -- lets the text begin with a dash.
  tmux("send-keys -t kv -l -- " + ShellQuote(std::string(characters)));
}

void TmuxSession::paste(std::string_view bytes) {
  // The bytes go through a file because a command line cannot carry a zero byte.
  const fs::path file = control_ / "paste.bin";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  tmux("load-buffer -b kvpaste " + ShellQuote(file.string()));
  // -r keeps line feeds as they are, where tmux would otherwise paste carriage returns; -d drops
  // the buffer afterwards.
  tmux("paste-buffer -d -r -b kvpaste -t kv");
}

std::string TmuxSession::screen() const {
  std::istringstream lines(tmux("capture-pane -p -t kv"));
  std::string line;
  std::string joined;
  // Rows are trimmed and joined without a final newline, so callers compare against text without
  // padding.
  for (int r = 0; r < kRows && std::getline(lines, line); ++r) {
    if (r > 0) joined += '\n';
    joined += RightTrimmed(line);
  }
  return joined;
}

// Takes a new capture on each call, so two calls may see different moments. A row past the end
// gives an empty string.
std::string TmuxSession::row(int r) const {
  std::istringstream lines(screen());
  std::string line;
  for (int i = 0; i <= r; ++i)
    if (!std::getline(lines, line)) return "";
  return line;
}

bool TmuxSession::waitUntil(const std::function<bool(const std::string&)>& done,
                            const std::string& what, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::string shown;
  while (true) {
    shown = screen();
    // The condition is tested before the deadline, so even a wait of zero looks at the screen
    // once.
    if (done(shown)) return true;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  ADD_FAILURE() << "waited in vain for " << what << "; the pane shows:\n" << shown;
  return false;
}

bool TmuxSession::waitFor(std::string_view text, std::chrono::milliseconds wait) {
  // Finds the text anywhere on the screen, including what an earlier step left there, so it should
  // be text that only the awaited step brings.
  return waitUntil([text](const std::string& s) { return s.find(text) != std::string::npos; },
                   '"' + std::string(text) + '"', wait);
}

bool TmuxSession::waitForRow(int r, std::string_view text, std::chrono::milliseconds wait) {
  return waitUntil(
      [r, text](const std::string& s) {
        std::istringstream lines(s);
        std::string line;
        // The whole trimmed row must be equal, not just contain the text. A row missing from the
        // capture counts as empty.
        for (int i = 0; i <= r; ++i)
          if (!std::getline(lines, line)) return text.empty();
        return line == text;
      },
      "row " + std::to_string(r) + " \"" + std::string(text) + "\"", wait);
}

// Types one character at a time and waits for its echo: with echo "NAME:" and characters "AB" it
// waits for "NAME:A", then "NAME:AB". No key is sent ahead of the program's reading.
bool TmuxSession::typeEchoed(std::string_view echo, std::string_view characters) {
  std::string shown(echo);
  for (const char c : characters) {
    text(std::string(1, c));
    shown += c;
    if (!waitFor(shown)) return false;
  }
  return true;
}

bool TmuxSession::command(char letter) {
  text(std::string(1, letter));
  // Enter is held back until the menu shows the letter, so it cannot confirm the previous
  // selection. The command's effect is not awaited.
  if (!waitFor("SELECT COMMAND: " + std::string(1, letter))) return false;
  key("Enter");
  return true;
}

bool TmuxSession::waitForPrompt(std::chrono::milliseconds wait) {
  return waitUntil(
      [](const std::string& s) {
        // Blank rows below the prompt are cut off first, then the last line is compared. The
        // prompt's trailing blank is already trimmed, so kPrompt is compared without it; a line
        // with typed text does not match.
        std::string last = s.substr(0, s.find_last_not_of('\n') + 1);
        last = last.substr(last.rfind('\n') + 1);
        return last == kPrompt;
      },
      "the shell's prompt", wait);
}

bool TmuxSession::typeCommand(std::string_view line) {
  if (!waitForPrompt()) return false;
  text(line);
  if (!waitFor(std::string(kPrompt) + " " + std::string(line))) return false;
  key("Enter");
  return true;
}

pid_t TmuxSession::programPid() const {
  std::error_code ec;
  const fs::path binary = fs::canonical(KV_BINARY_PATH, ec);
  const pid_t shell = static_cast<pid_t>(std::atoi(tmux("display -p -t kv '#{pane_pid}'").c_str()));
  if (shell <= 0) return 0;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Links of processes that may not be read come back empty and are passed over.
    if (fs::read_symlink(entry.path() / "exe", ec) != binary) continue;
    const pid_t pid = static_cast<pid_t>(std::stoi(name));
    // Several copies of the program may be running, for instance from parallel tests; only one
    // that descends from this pane's shell is taken. The walk stops at process 1, and 0 means none
    // was found.
    for (pid_t p = ParentOf(pid); p > 1; p = ParentOf(p))
      if (p == shell) return pid;
  }
  return 0;
}

std::optional<int> TmuxSession::waitForExit(std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  // The start script creates the status file last, so its existence means that the program has
  // ended and all notes are there.
  while (!fs::exists(control_ / "status")) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the program did not end; the pane shows:\n" << screen();
      return std::nullopt;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return std::atoi(ReadNote(control_ / "status").c_str());
}

std::string TmuxSession::sttyBefore() const {
  return ReadNote(control_ / "before.stty");
}

// Empty until the program has ended, so call waitForExit first. Equal to sttyBefore() when the
// terminal settings were restored.
std::string TmuxSession::sttyAfter() const {
  return ReadNote(control_ / "after.stty");
}

}  // namespace kv::test
