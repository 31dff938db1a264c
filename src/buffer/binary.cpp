// Binary images: the memory's bytes in address order, nothing else. The reader copies a file
// from TargetAddress on until the file or the memory ends; the writer puts a block into a file
// of exactly the block's length. Both work on the data area the machine has selected: the
// 64 KiB device buffer, whose addresses wrap at FFFF, or the 400-byte pattern memory, whose
// end is never passed.
#include <algorithm>
#include <cstdint>
#include <span>

#include "buffer/file_layer.hpp"
#include "buffer/formats.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

std::span<std::uint8_t> targetMemory(Machine& m) {
  if (m.dataArea == DataArea::PatternMemory) return m.patternMemory;
  return m.deviceBuffer;
}

}  // namespace

void BinaryReader(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  const std::span<std::uint8_t> memory = targetMemory(m);
  std::uint32_t address = m.transfer.TargetAddress;
  std::uint32_t left = fcb.fileSize;
  fcb.recordSize = kLoadRecordSize;
  while (left > 0 && address < memory.size()) {
    const ReadResult result = ReadRecord(m);
    if (result != ReadResult::Full && result != ReadResult::Partial) break;
    // The zero fill behind the last bytes of a partial record is not the file's.
    std::uint32_t n = result == ReadResult::Full ? kLoadRecordSize : fcb.fileSize % kLoadRecordSize;
    n = std::min<std::uint32_t>({n, left, static_cast<std::uint32_t>(memory.size()) - address});
    std::copy_n(m.file.transferArea.begin(), n, memory.begin() + address);
    address += n;
    left -= n;
    if (result == ReadResult::Partial || n == 0) break;
  }
  m.transfer.TargetAddress = static_cast<std::uint16_t>(address);
  CloseReadFile(m);
}

void BinaryWriter(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  const std::span<std::uint8_t> memory = targetMemory(m);
  TransferState& t = m.transfer;
  std::uint32_t left = t.FullLength ? 0x10000 : t.RemainingCount;
  if (m.dataArea == DataArea::PatternMemory)
    left = t.TargetAddress < memory.size()
               ? std::min<std::uint32_t>(
                     left, static_cast<std::uint32_t>(memory.size()) - t.TargetAddress)
               : 0;
  fcb.recordSize = kLoadRecordSize;
  std::uint32_t n = kLoadRecordSize;
  while (left > 0) {
    n = std::min<std::uint32_t>(kLoadRecordSize, left);
    for (std::uint32_t i = 0; i < n; ++i)
      m.file.transferArea[i] = memory[(t.TargetAddress + i) % memory.size()];
    const WriteResult result = WriteRecord(m);
    if (result != WriteResult::Ok) {
      ReportWriteFailure(m, result);
      return;
    }
    t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + n);
    left -= n;
  }
  // The last record carried left-over bytes behind the block.
  if (n < kLoadRecordSize) fcb.fileSize -= kLoadRecordSize - n;
  FinishWrittenFile(m);
}

}  // namespace kv
