// The device buffer's binary reader and writer.
#include "buffer/binary.hpp"

#include "core/machine.hpp"

namespace kv {

FileReport BinaryReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  return ReadBinaryImage(m, buffer, m.transfer.TargetAddress);
}

FileReport BinaryWriter(Machine& m) {
  const FlatSpace buffer(m.deviceBuffer);
  return WriteBinaryImage(m, buffer, m.transfer.TargetAddress, BlockLength(m.transfer));
}

}  // namespace kv
