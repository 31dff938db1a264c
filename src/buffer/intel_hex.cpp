// The device buffer's Intel HEX reader and writer.
#include "buffer/intel_hex.hpp"

#include "core/machine.hpp"

namespace kv {

FileReport IntelHexReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  return ReadIntelHexRecords(m, buffer, RecordPlacement::LessBase);
}

FileReport IntelHexWriter(Machine& m) {
  const FlatSpace buffer(m.deviceBuffer);
  return WriteIntelHexLines(m, buffer, m.transfer.TargetAddress, BlockLength(m.transfer),
                            kIntelHexLineBytes);
}

}  // namespace kv
