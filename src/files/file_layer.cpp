// The one file record and its prompts: records through the transfer area, the data-format
// menu, the file-name entry and the character reader of the text formats.
#include "files/file_layer.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

// The part of the transfer area that one record fills. ReadRecord, WriteRecord and ReadNextChar
// take their length from here, so they agree on where a record ends; the cap keeps first() inside
// the area when recordSize is larger.
std::span<std::uint8_t> recordSpan(Machine& m) {
  const std::size_t size = std::min<std::size_t>(m.file.fcb.recordSize, kTransferAreaSize);
  return std::span(m.file.transferArea).first(size);
}

// A termination signal ends the program between two records, so that no load, however long
// its file, and no save runs on after it. The file is given up first.
void endIfSignalled(Machine& m) {
  try {
    m.terminal.endIfSignalled();
  } catch (const ProgramEnd&) {
    GiveUpFile(m);
    throw;
  }
}

// Drops the blank padding of a control block field. For an all-blank field find_last_not_of gives
// npos, and npos + 1 wraps to 0, so the erase leaves an empty string.
std::string trimmed(const char* text, std::size_t size) {
  std::string out(text, size);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace

// ---- Names and records -----------------------------------------------------------------

std::string FcbFileName(const Machine& m) {
  const FileControlBlock& fcb = m.file.fcb;
  std::string name = trimmed(fcb.name.data(), fcb.name.size());
  const std::string ext = trimmed(fcb.extension.data(), fcb.extension.size());
  if (!ext.empty()) name += "." + ext;
  return name;
}

// Splits at the first dot. A part longer than its field is cut to the field's length, and a
// shorter one keeps the blanks filled in first, which FcbFileName trims off again.
void SetFcbName(Machine& m, std::string_view nameDotExt) {
  FileControlBlock& fcb = m.file.fcb;
  fcb.name.fill(' ');
  fcb.extension.fill(' ');
  const std::size_t dot = nameDotExt.find('.');
  const std::string_view name = nameDotExt.substr(0, std::min(dot, nameDotExt.size()));
  std::copy_n(name.begin(), std::min(name.size(), fcb.name.size()), fcb.name.begin());
  if (dot != std::string_view::npos) {
    const std::string_view ext = nameDotExt.substr(dot + 1);
    std::copy_n(ext.begin(), std::min(ext.size(), fcb.extension.size()), fcb.extension.begin());
  }
}

namespace {

// Takes the opened file into the control block: its size known, records of 256 bytes from the
// first, and ReadNextChar starting with the first record.
bool takeOpenedFile(Machine& m, std::unique_ptr<HostFile> file) {
  FileControlBlock& fcb = m.file.fcb;
  // The handle is replaced even when opening failed: a null handle is how the rest of this layer
  // knows that no file is open. Size, record number and read position then keep their old values.
  fcb.handle = std::move(file);
  if (!fcb.handle) return false;
  fcb.fileSize = fcb.handle->size();
  fcb.recordSize = kLoadRecordSize;
  fcb.currentRecord = 0;
  // A position at the record's end means that the transfer area is used up, so the first
  // ReadNextChar fetches record 0. With 0 here it would hand out whatever the area still held.
  m.file.readPosition = kLoadRecordSize;
  return true;
}

}  // namespace

bool OpenFile(Machine& m) {
  return takeOpenedFile(m, m.files.open(m.file.fcb.drive, FcbFileName(m)));
}

bool OpenFileToWrite(Machine& m) {
  return takeOpenedFile(m, m.files.openToWrite(m.file.fcb.drive, FcbFileName(m)));
}

bool CreateFile(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  fcb.handle = m.files.create(fcb.drive, FcbFileName(m));
  if (!fcb.handle) return false;
  fcb.fileSize = 0;
  fcb.recordSize = kLoadRecordSize;
  fcb.currentRecord = 0;
  return true;
}

ReadResult ReadRecord(Machine& m) {
  endIfSignalled(m);
  FileControlBlock& fcb = m.file.fcb;
  if (!fcb.handle) return ReadResult::Failure;
  const ReadResult result = fcb.handle->readRecord(fcb.currentRecord, recordSpan(m));
  // A partial record counts as read, so the next call asks for the one behind it. At the end of
  // the file or on a failure the record number stays where it was.
  if (result == ReadResult::Full || result == ReadResult::Partial) ++fcb.currentRecord;
  return result;
}

WriteResult WriteRecord(Machine& m) {
  endIfSignalled(m);
  FileControlBlock& fcb = m.file.fcb;
  if (!fcb.handle) return WriteResult::Failure;
  const auto record = recordSpan(m);
  const WriteResult result = fcb.handle->writeRecord(fcb.currentRecord, record);
  if (result != WriteResult::Ok) return result;
  ++fcb.currentRecord;
  // The size only grows here: one 256-byte record written over the start of a 1000-byte file
  // leaves 1000, while three in a new file give 768. It counts whole records, so a writer whose
  // last record is partly filled must set the exact fileSize before CloseFile.
  const std::uint64_t end = std::uint64_t{fcb.currentRecord} * record.size();
  fcb.fileSize = static_cast<std::uint32_t>(std::max<std::uint64_t>(fcb.fileSize, end));
  return result;
}

WriteResult CloseFile(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  if (!fcb.handle) return WriteResult::Ok;
  // The handle is dropped whatever close() returns, so this result is the caller's one chance to
  // learn of a failure. A further call finds no handle and returns Ok.
  const WriteResult result = fcb.handle->close(fcb.fileSize);
  fcb.handle.reset();
  return result;
}

void CloseReadFile(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  if (fcb.handle) fcb.handle->closeUnchanged();
  fcb.handle.reset();
}

// Every result other than DiskFull gives the write error text, Ok included, so ask only after a
// failure.
std::string_view WriteFailureMessage(WriteResult result) {
  return result == WriteResult::DiskFull ? kDiskFull : kDiskWriteError;
}

void GiveUpFile(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  if (fcb.handle) fcb.handle->discard();
  fcb.handle.reset();
}

void ReportWriteFailure(Machine& m, WriteResult result) {
  ShowMessage(m, WriteFailureMessage(result));
  GiveUpFile(m);
}

void FinishWrittenFile(Machine& m) {
  const WriteResult result = CloseFile(m);
  if (result != WriteResult::Ok) ReportWriteFailure(m, result);
}

// ---- The format menu -------------------------------------------------------------------

namespace {

constexpr std::string_view kFormatHeading = "        SELECT DATA FORMAT:";
constexpr int kFormatRow = 0;
// The heading takes columns 0 to 26 with its colon at 26; column 27 stays blank and the letter is
// typed at 28.
constexpr int kFormatColumn = 28;  // one blank behind the colon

// The choices stand on rows 1 and 2 from column 36, two to a column, in the table's order
// down the first column and then the second.
constexpr int kChoiceRow = 1;
constexpr int kChoiceColumn = 36;
constexpr std::size_t kChoiceRows = 2;
// The second column starts at 36 + 17 = 53. An entry in the first column, its "I: " included, must
// stay below 17 characters, or the padding in menuChoices leaves no gap or cuts it.
constexpr std::size_t kChoiceWidth = 17;

bool offered(const FileFormat& format, FileAction action) {
  return action == FileAction::Load ? format.reader != nullptr : format.writer != nullptr;
}

// The keys hold the letters of the offered formats only, so a format without a reader cannot be
// picked for a load although FindFormat would find it.
struct MenuChoices {
  std::array<std::string, kChoiceRows> lines;
  std::string keys;
};

MenuChoices menuChoices(FormatTable formats, FileAction action) {
  MenuChoices menu;
  // Counts offered formats, not table entries, so a skipped one leaves no gap. Places 0 and 1 go
  // to the first column of the two lines, place 2 back to the first line, padded to 17 characters.
  std::size_t place = 0;
  for (const FileFormat& format : formats) {
    if (!offered(format, action)) continue;
    std::string& line = menu.lines[place % kChoiceRows];
    line.resize(kChoiceWidth * (place / kChoiceRows), ' ');
    line += std::string(1, format.letter) + ": " + std::string(format.name);
    menu.keys += format.letter;
    ++place;
  }
  return menu;
}

}  // namespace

bool FormatMenu(Machine& m, FormatTable formats, FileAction action) {
  // A reference to the stored pointer, so a pick is in the file record at once. Esc after a letter
  // leaves that pick there; callers must go by the return value.
  const FileFormat*& choice = m.file.FormatChoice;
  choice = nullptr;
  ClearWindow(m, kPromptAreaTop, kLeftColumn, kPromptAreaBottom, kRightColumn);
  const MenuChoices menu = menuChoices(formats, action);
  PutText(m, kFormatHeading, 0, 0, kAttrNormal);
  for (std::size_t row = 0; row < kChoiceRows; ++row)
    PutText(m, menu.lines[row], kChoiceRow + static_cast<int>(row), kChoiceColumn, kAttrNormal);
  SetCursor(m, kFormatRow, kFormatColumn);
  for (;;) {
    const std::uint8_t k = ReadKey(m);
    if (k == key::Enter) {
      if (choice == nullptr) continue;
      // Clearing starts below row 0, so the heading and the chosen letter stay on the screen.
      ClearWindow(m, kChoiceRow, kLeftColumn, kPromptAreaBottom, kRightColumn);
      return true;
    }
    if (k == key::Esc) {
      ClearWindow(m, kChoiceRow, kLeftColumn, kPromptAreaBottom, kRightColumn);
      return false;
    }
    if (k == key::Backspace) {
      if (choice == nullptr) continue;
      choice = nullptr;
      const CursorPos at = GetCursor(m);
      SetCursor(m, at.row, at.col - 1);
      EraseAtCursor(m);
      continue;
    }
    // Clearing bit 0x20 turns 'i' (0x69) into 'I' (0x49). It also turns '1' (0x31) into 0x11, so a
    // digit could not serve as a format letter.
    const char upper = static_cast<char>(k & ~0x20);
    // One letter at a time: with a choice made, further letters are ignored until Backspace takes
    // it back.
    if (choice == nullptr && upper != 0 && menu.keys.find(upper) != std::string::npos) {
      choice = FindFormat(formats, upper);
      PrintChar(m, static_cast<std::uint8_t>(upper));
    }
  }
}

// ---- The file-name entry ---------------------------------------------------------------

namespace {

constexpr std::string_view kFileNamePrompt = "FILE NAME :";
constexpr std::size_t kNameLimit = 8;
constexpr std::size_t kExtensionLimit = 3;

bool isLetter(char c) {
  const auto ch = static_cast<std::uint8_t>(c);
  return InRange(ch, 'A', 'Z') || InRange(ch, 'a', 'z');
}

// What has been typed so far, in order, with the colon and the dot as typed.
class TypedName {
 public:
  bool empty() const { return typed_.empty(); }
  // take() admits a colon only behind a single letter, so looking at the second character is
  // enough.
  bool hasDrive() const { return typed_.size() >= 2 && typed_[1] == ':'; }
  bool hasDot() const { return typed_.find('.') != std::string::npos; }

  // Whether the key may join the entry; if so it is taken.
  bool take(char c) {
    if (c == ':') {
      if (typed_.size() != 1 || !isLetter(typed_[0])) return false;
    } else if (c == '.') {
      // The name part excludes the drive, so a dot is refused right after "A:" as well as at the
      // start.
      if (hasDot() || namePart().empty()) return false;
    } else if (!IsAlphanumeric(static_cast<std::uint8_t>(c)) ||
               (hasDot() ? extensionPart().size() >= kExtensionLimit
                         : namePart().size() >= kNameLimit)) {
      return false;  // neither a letter nor a digit, or its part of the name is full
    }
    typed_ += c;
    return true;
  }
  // The entry must not be empty. Drive, name and extension are worked out from the text each time,
  // so taking back a dot or colon also brings back the rules that held before it.
  void takeBack() { typed_.pop_back(); }

  // Settles drive, name and extension in the control block.
  void store(Machine& m) const {
    FileControlBlock& fcb = m.file.fcb;
    fcb.drive = 0;
    if (hasDrive()) {
      const char letter = typed_[0];
      // Drives count from 1, and 0 stands for no letter typed: 'c' becomes 'C', and 'C' - 'A' + 1
      // gives 3.
      fcb.drive = static_cast<std::uint8_t>((letter & ~0x20) - 'A' + 1);
    }
    const std::string name(namePart());
    const std::string ext(extensionPart());
    // Only the typed characters are copied, so the fields must already be blank, as FileNamePrompt
    // leaves them. The limits in take() bound the lengths.
    std::copy(name.begin(), name.end(), fcb.name.begin());
    std::copy(ext.begin(), ext.end(), fcb.extension.begin());
  }

 private:
  std::string_view afterDrive() const {
    return std::string_view(typed_).substr(hasDrive() ? 2 : 0);
  }
  std::string_view namePart() const {
    const std::string_view rest = afterDrive();
    return rest.substr(0, rest.find('.'));
  }
  std::string_view extensionPart() const {
    const std::string_view rest = afterDrive();
    const std::size_t dot = rest.find('.');
    return dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }

  std::string typed_;
};

}  // namespace

bool FileNamePrompt(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  // Cleared before the first key, so a cancelled prompt leaves no earlier name behind.
  fcb.drive = ' ';
  fcb.name.fill(' ');
  fcb.extension.fill(' ');
  PrintString(m, kFileNamePrompt);
  // While nothing is typed the cursor stands here, which is why the fill in the loop runs from
  // this column to the end of the row.
  const CursorPos start = GetCursor(m);
  TypedName typed;
  for (;;) {
    const std::uint8_t k = FlushAndReadKey(m);
    // A name left from an earlier attempt stays until the first key.
    if (typed.empty()) FillAtCursor(m, ' ', kAttrNormal, kScreenColumns - start.col);
    if (k == key::Esc) return false;
    if (k == key::Enter) {
      if (typed.empty()) continue;
      typed.store(m);
      return true;
    }
    if (k == key::Backspace) {
      if (typed.empty()) continue;
      typed.takeBack();
      const CursorPos at = GetCursor(m);
      SetCursor(m, at.row, at.col - 1);
      EraseAtCursor(m);
      continue;
    }
    if (k == key::Extended || k == ' ') continue;
    // Only characters that were taken are echoed, so the screen and the entry stay in step and
    // Backspace can remove one from each.
    if (typed.take(static_cast<char>(k))) PrintChar(m, k);
  }
}

// ---- The character reader --------------------------------------------------------------

NextChar ReadNextChar(Machine& m) {
  FileRecord& file = m.file;
  const std::size_t recordSize = recordSpan(m).size();
  if (file.readPosition >= recordSize) {
    switch (ReadRecord(m)) {
      case ReadResult::Full:
      // A partial record is handed out at full record length, filler included. A caller that needs
      // the exact end must count against fileSize, as ReadBinaryImage does.
      case ReadResult::Partial:
        break;
      case ReadResult::EndOfFile:
        return {ReadStatus::EndOfFile, 0};
      case ReadResult::Failure:
        return {ReadStatus::Failure, 0};
    }
    file.readPosition = 0;
  }
  return {ReadStatus::Char, file.transferArea[file.readPosition++]};
}

}  // namespace kv
