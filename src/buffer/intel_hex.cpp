// The device buffer's Intel HEX reader and writer.
#include "buffer/intel_hex.hpp"

#include "core/machine.hpp"

namespace kv {

void IntelHexReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  ReadIntelHexRecords(m, buffer, RecordPlacement::LessBase);
}

void IntelHexWriter(Machine& m) {
  const FlatSpace buffer(m.deviceBuffer);
  WriteIntelHexLines(m, buffer, m.transfer.TargetAddress, BlockLength(m.transfer),
                     kIntelHexLineBytes);
}

}  // namespace kv
