// What the programmer link keeps between calls: the outcome of the last serial call, the port
// table, the one record buffer that every record passes through, the variables of the last
// operation reply, and whoever watches the operations (the line trace).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "catalogue/record_types.hpp"
#include "core/settings_block.hpp"
#include "platform/clock.hpp"
#include "platform/serial/serial_ports.hpp"

namespace kv {

// The one-byte outcome of every link call.
enum LinkStatusCode : std::uint8_t {
  LinkOk = 0,
  LinkTimeOut = 1,
  LinkAborted = 2,
  LinkIllegalData = 3,
  LinkLineError = 4,
  LinkNoPort = 5,
};

// What a device operation is, as it begins.
struct OperationStart {
  std::string_view name;       // "READ", "WRITE" ...
  std::uint8_t operation = 0;  // the OperationCode
  Mode mode = Mode::Eprom;
  int port = 0;  // 0-3 for COM1-COM4
};

struct LinkState;

// Told of every device operation, from before its request to its report: the line trace.
class LinkObserver {
 public:
  virtual ~LinkObserver() = default;
  virtual void operationBegins(const OperationStart& start) = 0;
  // The link's outcome and the reply variables, as the report shows them.
  virtual void operationEnds(const LinkState& link) = 0;
};

// What the waits of a character's handshake learnt of the programmer on a device: how long it
// took to answer the last time, and how often a wait has since slept at once.
struct AnswerTime {
  Duration last{0};
  std::uint8_t sleptAtOnce = 0;
};
// Sending: DSR on, transmitter empty, DSR off; then receiving: DSR on, data ready, DSR off.
inline constexpr std::size_t kHandshakeWaits = 6;

// A wait for the programmer that ran out: what it waited for ("DSR never came"), on which
// port, and how long it waited.
struct WaitRanOut {
  std::string_view awaited;
  int port = 0;
  Duration waited{0};
};

// How long a wait for the programmer lasts before it is told on (kLongWait, once per wait).
inline constexpr Duration kLongWait = std::chrono::seconds(5);

struct LinkState {
  std::uint8_t LinkStatus = LinkOk;
  std::array<std::uint16_t, kPortCount> PortTable{};
  std::array<std::uint8_t, kRecordBufferSize> RecordBuffer{};
  // The last OperationReply.
  std::uint8_t ResultCode = 0;
  std::uint8_t FailedDevices = 0;
  std::uint8_t InputLine = 0;
  std::uint8_t ProductLine = 0;
  std::uint16_t DeviceChecksum = 0;
  // Nothing, unless the operations are traced (--trace); it must outlive the machine.
  LinkObserver* observer = nullptr;
  std::array<AnswerTime, kHandshakeWaits> answerTimes{};
  // The longest any wait for the programmer may last (a batch run's --timeout): a wait that
  // reaches it ends as a time-out. None: a bounded wait lasts its second, an announced one
  // until the programmer answers or Esc.
  std::optional<Duration> waitLimit;
  // Told once, with the port, when a wait for the programmer has lasted kLongWait; nothing
  // when empty.
  std::function<void(int port)> longWait;
  // The last wait that ran out.
  WaitRanOut lastTimeOut;
  // Every character that has crossed the line, both ways, since the machine was made.
  std::uint64_t charactersMoved = 0;
};

}  // namespace kv
