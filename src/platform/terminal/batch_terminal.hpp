// The terminal of a batch run (--batch): a screen that nobody sees, and keys typed by a
// BatchKeys as the program asks for them, one at a time. Standard input, output and error are
// never touched, so the run needs no terminal. Its waits sleep in poll(2) on the line's
// descriptor and on the end signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program as
// on the real terminal, by the next pollKey(), waitForKey(), waitFor() or endIfSignalled()
// throwing ProgramEnd{128 + signal number}.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/terminal/terminal.hpp"

namespace kv {

class TerminalSignals;

// Whoever types in a batch run.
class BatchKeys {
 public:
  virtual ~BatchKeys() = default;
  // The key to type now that the program waits for one and none is waiting; it may end the
  // run instead by throwing ProgramEnd.
  virtual std::uint8_t nextKey(const Screen& screen) = 0;
  // The screen as the program shows it, at every wait.
  virtual void shown(const Screen& screen) = 0;
};

class BatchTerminal final : public Terminal {
 public:
  // On the real clock, with the end signals caught; nothing, with the reason in `error`, when
  // the signals cannot be taken over.
  static std::unique_ptr<BatchTerminal> open(std::string& error);
  // Without signals, letting each wait pass on `clock` (a virtual one in tests).
  explicit BatchTerminal(Clock& clock);
  ~BatchTerminal() override;
  BatchTerminal(const BatchTerminal&) = delete;
  BatchTerminal& operator=(const BatchTerminal&) = delete;

  // Who types; it must outlive every wait for a key.
  void setKeys(BatchKeys* keys) { keys_ = keys; }

  void present(const Screen& screen) override;
  std::optional<std::uint8_t> pollKey() override;
  // Keys are typed only when the program waits for one and taken at once: nothing is ever
  // ahead to be discarded.
  void flushKeys() override {}
  void waitForKey(const Screen& screen) override;
  void waitFor(const Screen& screen, Duration timeout,
               std::span<const int> descriptors = {}) override;
  void endIfSignalled() override;

 private:
  explicit BatchTerminal(std::unique_ptr<TerminalSignals> signals);

  std::unique_ptr<TerminalSignals> signals_;
  Clock* clock_ = nullptr;  // without signals
  BatchKeys* keys_ = nullptr;
  std::optional<std::uint8_t> typed_;
};

}  // namespace kv
