// The line trace (--trace FILE): for every device operation a readable log of what went over
// the serial line, for a user to send to someone who helps. It watches the lines of the ports
// (the PC's DTR and RTS, the programmer's DSR, the characters each way, the line errors) and
// is told by the device operations when an operation begins and how it ended. Records are
// shown decoded; a character whose handshake went as it should is only counted in its record,
// one whose handshake did not is listed change by change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/link_state.hpp"
#include "platform/clock.hpp"
#include "platform/serial_ports.hpp"
#include "platform/uart.hpp"

namespace kv {

class LineTrace final : public LinkObserver {
 public:
  // Where the text goes (appended, in pieces) and what stands for "now" in each heading.
  using Sink = std::function<void(std::string_view text)>;
  using WallClock = std::function<std::string()>;

  LineTrace(Clock& clock, Sink sink, WallClock wallClock);
  ~LineTrace() override;
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // A line that behaves as `line` and reports to this trace; the trace must outlive it.
  std::unique_ptr<SerialLine> watch(std::unique_ptr<SerialLine> line, int port);

  void operationBegins(const OperationStart& start) override;
  void operationEnds(const LinkState& link) override;

  // One thing seen on a watched line.
  struct Event {
    enum class Kind : std::uint8_t { ModemControl, Dsr, Sent, Received, LineError };
    Kind kind;
    std::uint8_t value;  // MCR bits, DSR 0/1, the character, or the LSR error bits
    Duration at;         // since the operation began
  };
  void note(Event::Kind kind, std::uint8_t value);
  void configured(int port, LineFormat format);
  // Hands what is held to the sink now: at the end of the run, before the output is finished,
  // so that an operation cut short (a signal during a WRITE) keeps its trace.
  void flush();

 private:
  struct Decoder;

  void finishCharacter();
  void listEvents(const std::vector<Event>& events);

  Clock& clock_;
  Sink sink_;
  WallClock wallClock_;
  std::string text_;
  bool inOperation_ = false;
  TimePoint began_{};
  Mode mode_ = Mode::Eprom;
  std::vector<Event> character_;  // the events of the character under way
  std::unique_ptr<Decoder> sent_;
  std::unique_ptr<Decoder> received_;
  std::array<LineFormat, kPortCount> formats_{};  // as each port was last set up
};

}  // namespace kv
