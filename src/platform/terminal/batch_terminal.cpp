// The display-less terminal of batch runs.
#include "platform/terminal/batch_terminal.hpp"

#include <poll.h>

#include <array>
#include <chrono>
#include <stdexcept>

#include "platform/terminal/terminal_signals.hpp"

namespace kv {

std::unique_ptr<BatchTerminal> BatchTerminal::open(std::string& error) {
  auto signals = TerminalSignals::install();
  if (!signals) {
    error = "cannot take over the end signals";
    return nullptr;
  }
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<BatchTerminal>(new BatchTerminal(std::move(signals)));
}

BatchTerminal::BatchTerminal(Clock& clock) : clock_(&clock) {}

BatchTerminal::BatchTerminal(std::unique_ptr<TerminalSignals> signals)
    : signals_(std::move(signals)) {}

BatchTerminal::~BatchTerminal() = default;

void BatchTerminal::endIfSignalled() {
  if (!signals_) return;
  // SIGINT, signal 2, ends the run with 130.
  if (const int signo = signals_->takeEndSignal(); signo != 0) throw ProgramEnd{128 + signo};
}

void BatchTerminal::present(const Screen& screen) {
  if (keys_ != nullptr) keys_->shown(screen);
}

std::optional<std::uint8_t> BatchTerminal::pollKey() {
  endIfSignalled();
  // Emptied as it is handed out, so each key is delivered once.
  const auto key = typed_;
  typed_.reset();
  return key;
}

void BatchTerminal::waitForKey(const Screen& screen) {
  present(screen);
  endIfSignalled();
  // A key not yet taken ends the wait; asking for another would overwrite it.
  if (typed_) return;
  if (keys_ == nullptr) throw std::logic_error("a batch run waits for a key with nobody to type");
  typed_ = keys_->nextKey(screen);
}

void BatchTerminal::waitFor(const Screen& screen, Duration timeout,
                            std::span<const int> descriptors) {
  present(screen);
  endIfSignalled();
  if (timeout <= Duration::zero()) return;
  // Without signals there is no poll: the clock passes the whole timeout and the descriptors are
  // not looked at.
  if (!signals_) {
    clock_->sleepFor(timeout);
    return;
  }
  // The signals' wake descriptor holds slot 0, which leaves room for two of the caller's; negative
  // ones are skipped and further ones dropped.
  std::array<pollfd, 3> fds{{{signals_->wakeDescriptor(), POLLIN, 0}}};
  nfds_t count = 1;
  for (const int fd : descriptors)
    if (fd >= 0 && count < fds.size()) fds[count++] = {fd, POLLIN, 0};
  // ppoll takes seconds and nanoseconds: 1,500,000 us becomes 1 s and 500,000,000 ns.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>((timeout - seconds).count()) * 1000};
  if (ppoll(fds.data(), count, &limit, nullptr) > 0 && fds[0].revents != 0) signals_->drainWake();
  // A signal that came during the sleep ends the program here, before the caller goes on.
  endIfSignalled();
}

}  // namespace kv
