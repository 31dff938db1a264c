// What the programmer link keeps between calls: the outcome of the last serial call, the port
// table, the one record buffer that every record passes through, and the variables of the
// last operation reply.
#pragma once

#include <array>
#include <cstdint>

#include "platform/serial_ports.hpp"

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

// 4 header bytes, up to 128 data bytes, the checksum.
inline constexpr std::size_t kRecordBufferSize = 133;
inline constexpr std::size_t kMaxRecordData = 128;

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
};

}  // namespace kv
