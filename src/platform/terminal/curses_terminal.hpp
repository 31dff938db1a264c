// The real terminal: the program's 80 x 25 screen drawn through ncurses at the top left of the
// user's terminal, in the CGA colours where the terminal has them, and the keyboard read raw
// and decoded into PC key bytes. While the terminal is smaller than 80 x 25 it shows a notice
// instead and keeps the program's keys; once it is large enough the screen is drawn again.
//
// The terminal is the object's from open() until it goes: its destructor gives it back as it
// was, and a crash restores it before the process dies. SIGINT, SIGTERM, SIGHUP and SIGQUIT
// from outside make the next pollKey(), waitForKey(), waitFor() or endIfSignalled() throw
// ProgramEnd{128 + signal number}, as does a hang-up of the terminal (129), so that the ending
// unwinds to main. Ctrl-C typed on the keyboard is the key byte 03h, which the console kit
// turns into the break.
#pragma once

#include <memory>
#include <string>

#include "platform/terminal/terminal.hpp"

namespace kv {

class CursesTerminal final : public Terminal {
 public:
  // Takes over the terminal on standard input and output: sets LC_CTYPE from the environment,
  // starts ncurses on the alternate screen in raw mode, and asks a terminal smaller than
  // 80 x 25 to grow. Gives nothing, with the reason in `error`, when standard input or output
  // is not a terminal, TERM names no known terminal or one that cannot place the cursor, or a
  // CursesTerminal is already open.
  static std::unique_ptr<CursesTerminal> open(std::string& error);

  // Gives the terminal back as it was: leaves the alternate screen, restores the tty modes
  // and the signal handlers.
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  void present(const Screen& screen) override;
  std::optional<std::uint8_t> pollKey() override;
  void flushKeys() override;
  void waitForKey(const Screen& screen) override;
  void waitFor(const Screen& screen, Duration timeout,
               std::span<const int> descriptors = {}) override;
  void endIfSignalled() override;

  struct Impl;  // the terminal's state, opaque

 private:
  explicit CursesTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv
