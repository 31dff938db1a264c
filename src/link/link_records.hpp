// The link records: a colon and hexadecimal digit pairs, in the manner of an Intel HEX line,
// with a two's-complement checksum. Every record passes through the one RecordBuffer. A
// device operation opens with the OperationRequest and closes with the OperationReply; the
// data records in between are moved by the device operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/link_state.hpp"

namespace kv {

class Machine;

// Offsets in the RecordBuffer.
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kRecordAddressHigh = 1;
inline constexpr std::size_t kRecordAddressLow = 2;
inline constexpr std::size_t kRecordType = 3;
inline constexpr std::size_t kRecordData = 4;

enum class ChecksumMode { Build, Check };

// Build: stores the checksum of the record in the RecordBuffer after its data and returns
// true. Check: true when the stored checksum matches.
bool RecordChecksum(Machine& m, ChecksumMode mode);

// Sends ":" and the record in the RecordBuffer as digit pairs. With `announced` the colon waits
// for the programmer without limit (the status row says so, Esc aborts).
void SendRecord(Machine& m, bool announced);
// Hunts for ":" (skipping other characters; Esc between them aborts), then receives the record
// into the RecordBuffer and checks it. With `announced` every hunted character is awaited
// without limit.
void ReceiveRecord(Machine& m, bool announced);

// Sends the OperationRequest for the current WorkMode and CurrentOperation.
void SendRequest(Machine& m);
// Receives the OperationReply and stores its fields in the reply variables.
void ReceiveReply(Machine& m);

}  // namespace kv
