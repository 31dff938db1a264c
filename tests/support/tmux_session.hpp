// The built program in a real terminal: a private tmux server runs one 80 x 25 pane with the
// program in it, started in a directory of the test's, and the test types into it as a user
// would and reads the pane back. Every wait is a bounded poll of the pane, never a fixed sleep.
// The pane's shell notes the program's exit status and the terminal's stty settings before
// and after the program, so that a test can check how the program left the terminal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

class TmuxSession {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWait{10000};

  // Whether tmux can be run here; tests skip with a note when it cannot.
  static bool Available();

  // Starts the built program with `args` in `dir`. A `wrapper` is a shell script, run in
  // `dir`, that starts the program as "$@" (in a namespace of its own, say) and exits with
  // its status.
  TmuxSession(const std::filesystem::path& dir, const std::vector<std::string>& args,
              const std::string& wrapper = "");

  // A shell in the pane instead, as a user has one: bash without start-up files, in `dir`,
  // with HOME set to `home`, its prompt kPrompt.
  struct Shell {
    std::filesystem::path home;
  };
  static constexpr std::string_view kPrompt = "$";
  TmuxSession(const std::filesystem::path& dir, const Shell& shell);
  // Ends the tmux server, and with it the program if it still runs.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Sends keys as tmux names them ("Enter", "Escape", "Up", "C-a", "C-c") ...
  void key(const std::string& name);
  // ... or as literal characters.
  void text(std::string_view characters);
  // Pastes `bytes` exactly as they are (any byte, no line ends turned, no paste markers), as a
  // terminal hands a paste to the program.
  void paste(std::string_view bytes);

  // The pane, 25 rows joined with '\n' (trailing blanks removed), or one row of it.
  std::string screen() const;
  std::string row(int r) const;

  // Polls the pane until `done` holds or `wait` passes; on a time-out the test fails with
  // `what` and the pane, and false is returned.
  bool waitUntil(const std::function<bool(const std::string& screen)>& done,
                 const std::string& what, std::chrono::milliseconds wait = kWait);
  // The pane shows `text` somewhere.
  bool waitFor(std::string_view text, std::chrono::milliseconds wait = kWait);
  // Row `r` reads `text` (trailing blanks removed).
  bool waitForRow(int r, std::string_view text, std::chrono::milliseconds wait = kWait);

  // Types `characters` one at a time, each after the pane shows `echo` followed by everything
  // typed so far: for prompts that echo what is typed.
  bool typeEchoed(std::string_view echo, std::string_view characters);
  // A menu command: its letter (waiting until "SELECT COMMAND: " shows it), then Enter.
  bool command(char letter);
  // In a shell pane: waits for the prompt alone on the pane's last line, then types `line`
  // (shorter than a row) and, once the pane shows it, Enter. waitForPrompt() waits until the
  // prompt stands alone there again, `wait` at most.
  bool typeCommand(std::string_view line);
  bool waitForPrompt(std::chrono::milliseconds wait = kWait);

  // The program's process id while it runs, 0 when it does not.
  pid_t programPid() const;
  // Waits until the program has ended and returns its exit status (nothing on a time-out).
  std::optional<int> waitForExit(std::chrono::milliseconds wait = kWait);
  // `stty -g` of the pane's terminal just before the program started and just after it ended.
  std::string sttyBefore() const;
  std::string sttyAfter() const;

 private:
  std::string tmux(const std::string& arguments) const;
  // Writes the pane's script around `command` and starts the tmux server on it.
  void start(const std::filesystem::path& dir, const std::string& command);

  std::filesystem::path dir_;
  std::filesystem::path control_;  // the socket and the shell's notes
  std::string socket_;
};

}  // namespace kv::test
