// The device buffer's binary reader and writer.
#include "buffer/binary.hpp"

#include "core/machine.hpp"

namespace kv {

void BinaryReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  ReadBinaryImage(m, buffer, m.transfer.TargetAddress);
}

void BinaryWriter(Machine& m) {
  const FlatSpace buffer(m.deviceBuffer);
  WriteBinaryImage(m, buffer, m.transfer.TargetAddress, BlockLength(m.transfer));
}

}  // namespace kv
