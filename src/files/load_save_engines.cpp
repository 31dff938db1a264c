// The load and save engines: a load hands the open file to the reader of the chosen format,
// a save settles the block, creates the file and hands it to the format's writer; both close
// the file and show what the reader or writer reported.
#include "files/load_save_engines.hpp"

#include "console/console.hpp"
#include "core/machine.hpp"
#include "core/screen_areas.hpp"
#include "files/file_formats.hpp"
#include "files/file_layer.hpp"

namespace kv {

void ShowFileReport(Machine& m, const FileReport& report) {
  if (!report.upper.empty()) PutText(m, report.upper, kMessageAreaTop, kMessageColumn, kAttrNormal);
  if (!report.lower.empty())
    PutText(m, report.lower, kMessageAreaBottom, kMessageColumn, kAttrNormal);
}

void FinishLoad(Machine& m, const FileReport& report) {
  CloseReadFile(m);
  ShowFileReport(m, report);
}

void LoadOpenedFile(Machine& m) {
  ClearMessageArea(m);
  FileControlBlock& fcb = m.file.fcb;
  fcb.recordSize = kLoadRecordSize;
  fcb.currentRecord = 0;
  m.file.readPosition = kLoadRecordSize;
  const FileFormat* format = m.file.FormatChoice;
  if (format == nullptr || format->reader == nullptr) return CloseReadFile(m);
  FinishLoad(m, format->reader(m));
}

bool RefuseLongFile(Machine& m) {
  const FileFormat* format = m.file.FormatChoice;
  if (format == nullptr || format->longestFile == nullptr ||
      m.file.fcb.fileSize <= format->longestFile(m))
    return false;
  ClearMessageArea(m);
  ShowMessage(m, kDataError);
  CloseReadFile(m);
  return true;
}

void SaveBlock(Machine& m) {
  TransferState& t = m.transfer;
  // A length of 0 is the whole 64 KiB from the address on, running past FFFF; any other block
  // ends at FFFF at the latest.
  t.FullLength = t.RemainingCount == 0;
  if (!t.FullLength && std::uint32_t{t.TargetAddress} + t.RemainingCount > 0x10000)
    t.RemainingCount = static_cast<std::uint16_t>(0x10000 - t.TargetAddress);

  const FileFormat* format = m.file.FormatChoice;
  if (format == nullptr || format->writer == nullptr) return;
  if (!CreateFile(m)) {
    ShowMessage(m, kDiskFull);
    return;
  }
  FileControlBlock& fcb = m.file.fcb;
  fcb.currentRecord = 0;
  fcb.fileSize = 0;
  const FileReport report = format->writer(m);
  // The writers close the file; this only guards against one that did not.
  FinishWrittenFile(m);
  ShowFileReport(m, report);
}

}  // namespace kv
