// The load and save engines: a load hands the open file to the reader of the chosen format,
// a save settles the block, creates the file and hands it to the format's writer; both close
// the file and show what the reader or writer reported.
#include "files/load_save_engines.hpp"

#include <string>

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

namespace {

// The reader's reason with the file's name before it.
void KeepRefusal(Machine& m, const std::string& reason) {
  m.file.refusal.clear();
  if (reason.empty()) return;
  m.file.refusal = FcbFileName(m) + (reason.rfind("line ", 0) == 0 ? " " : ": ") + reason;
}

}  // namespace

void FinishLoad(Machine& m, const FileReport& report) {
  CloseReadFile(m);
  KeepRefusal(m, report.reason);
  ShowFileReport(m, report);
}

void LoadOpenedFile(Machine& m) {
  m.file.refusal.clear();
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
  KeepRefusal(m, "the file has " + std::to_string(m.file.fcb.fileSize) + " bytes, more than the " +
                     std::to_string(format->longestFile(m)) + " that a load of this type takes");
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
