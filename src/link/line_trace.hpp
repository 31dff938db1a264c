// The line trace (--trace FILE): for every device operation a readable log of what went over
// the serial line, for a user to send to someone who helps. It watches the lines of the ports
// (the PC's DTR and RTS, the programmer's DSR, the characters each way, the line errors) and
// is told by the device operations when an operation begins and how it ended. Records are
// shown decoded; a character whose handshake went as it should is only counted in its record,
// one whose handshake did not is listed change by change. Every wait for the programmer longer
// than 50 ms has a line of its own, and each operation ends with its figures: the characters
// exchanged, the time, characters per second and the time the wire needs for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/link_state.hpp"
#include "platform/clock.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"

namespace kv {

class LineTrace final : public LinkObserver {
 public:
  // Where the text goes (appended, in pieces) and what stands for "now" in each heading.
  using Sink = std::function<void(std::string_view text)>;
  using WallClock = std::function<std::string()>;
  // The name of a device type number in a mode ("27128", "16L8"); empty for a number that
  // names no type.
  using TypeName = std::function<std::string_view(Mode mode, std::uint8_t type)>;

  // `typeName` and `brandNames` (by PalBrand - 1) name the codes of the requests; without them
  // the numbers stand alone.
  LineTrace(Clock& clock, Sink sink, WallClock wallClock, TypeName typeName = {},
            std::span<const std::string_view> brandNames = {});
  ~LineTrace() override;
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // A line that behaves as `line` and reports to this trace; the trace must outlive it.
  // `device` is what the port is bound to, as the headings name it (a device path).
  std::unique_ptr<SerialLine> watch(std::unique_ptr<SerialLine> line, int port,
                                    std::string device = {});

  void operationBegins(const OperationStart& start) override;
  void operationEnds(const LinkState& link) override;

  // One thing seen on a watched line.
  struct Event {
    enum class Kind : std::uint8_t { ModemControl, Dsr, Sent, Received, LineError };
    Kind kind;
    std::uint8_t value;  // MCR bits, DSR 0/1, the character, or the LSR error bits
    Duration at;         // since the operation began
    long seq = 0;        // the events of the operation in the order they happened
  };
  void note(Event::Kind kind, std::uint8_t value);
  void configured(int port, LineFormat format);
  // A port whose device could not be opened, and why ("COM1 (/dev/pts/3) has no modem control
  // lines ..."): at start-up under a heading of its own, in an operation (a device that went
  // away, opened afresh) among its lines.
  void portFailed(int port, std::string_view why);
  // Hands what is held to the sink now: at the end of the run, before the output is finished,
  // so that an operation cut short (a signal during a WRITE) keeps its trace.
  void flush();
  // The program ends while an operation is under way: the operation's trace gets what was seen
  // of it (a record cut short is called so) and a last line saying that it was cut off and
  // `why` ("by SIGTERM"). Nothing when no operation is under way.
  void cutOff(std::string_view why);

 private:
  struct Decoder;
  // A line (or a block of lines) of the operation, with the time it tells of and the event
  // it comes before (a wait, a record) or stands for.
  struct Entry {
    Duration at;
    long seq;
    std::string text;
  };

  // Writes out what is still held of the operation (the character and the records under way)
  // and gives the time since it began.
  Duration closeOperation();
  void finishCharacter();
  void listEvents(const std::vector<Event>& events);
  void noteWaits(const std::vector<Event>& events);
  void add(Duration at, long seq, std::string text);
  // Writes the lines of the operation in time order, as far as nothing still under way (a
  // record, a character) can come before them; with `all`, every line.
  void release(bool all);
  // Gives the text written so far to the sink.
  void handOver();

  Clock& clock_;
  Sink sink_;
  WallClock wallClock_;
  TypeName typeName_;
  std::span<const std::string_view> brandNames_;
  std::string text_;
  std::vector<Entry> pending_;
  bool inOperation_ = false;
  TimePoint began_{};
  Mode mode_ = Mode::Eprom;
  int port_ = 0;
  std::string_view operationName_;
  std::uint8_t operation_ = 0;
  long characters_ = 0;           // sent and received in the operation
  long events_ = 0;               // noted in the operation
  std::vector<Event> character_;  // the events of the character under way
  std::unique_ptr<Decoder> sent_;
  std::unique_ptr<Decoder> received_;
  std::array<LineFormat, kPortCount> formats_{};  // as each port was last set up
  std::array<std::string, kPortCount> devices_{};
};

}  // namespace kv
