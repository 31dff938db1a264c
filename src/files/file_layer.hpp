// The file layer that every file action shares: the one file record and transfer area, the
// data-format menu, the file-name entry, the character reader of the text formats, the
// write-failure report, and the file messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/file_formats.hpp"
#include "platform/files/files.hpp"

namespace kv {

class Machine;

// Shown at row 23, column 20; each starts with BEL and ends with CR LF.
inline constexpr std::string_view kFileNotFound = "\aFile not found !!\r\n";
inline constexpr std::string_view kDiskFull = "\aDisk full !!\r\n";
inline constexpr std::string_view kDiskWriteError = "\aDisk write error !!\r\n";
inline constexpr std::string_view kDataError = "\aData error or format mismatch\r\n";
inline constexpr std::string_view kLoadUnderflow = "\aLoad address underflow\r\n";

// The record size of every load and of binary saves.
inline constexpr std::uint16_t kLoadRecordSize = 256;

enum class ReadStatus : std::uint8_t { Char = 0, EndOfFile = 1, Failure = 2 };
struct NextChar {
  ReadStatus status;
  std::uint8_t ch;
};

// Which way a file command moves data: a load offers the formats that have a reader, a save
// those with a writer.
enum class FileAction { Load, Save };

// The host name of the file in the control block: NAME or NAME.EXT, as typed.
std::string FcbFileName(const Machine& m);
// Fills the name and extension of the control block from "NAME.EXT" (drive left alone).
void SetFcbName(Machine& m, std::string_view nameDotExt);

// Opens the named file: on success the file size is known, the current record is 0, records
// are 256 bytes and ReadNextChar starts with the first record.
bool OpenFile(Machine& m);
// Creates an empty file (size 0, current record 0) that replaces the old file of its name once
// it is closed; false when that fails. Every save writes through it.
bool CreateFile(Machine& m);
// Opens the named file to be written over from its start: the file size is the old one, the
// current record is 0, and what is not written over stays (the settings file). False when the
// file does not exist.
bool OpenFileToWrite(Machine& m);
// ReadRecord and WriteRecord first end the program when a termination signal has come
// (ProgramEnd, as at a wait), giving up the file: a save cut off so leaves the old file as it
// was.
// Reads record `currentRecord` of `recordSize` bytes into the transfer area and advances.
ReadResult ReadRecord(Machine& m);
// Writes the first `recordSize` bytes of the transfer area as record `currentRecord`, advances,
// and keeps the file size up to date.
WriteResult WriteRecord(Machine& m);
// Closes the file; its length becomes the control block's file size.
WriteResult CloseFile(Machine& m);
// Closes a file that was only read.
void CloseReadFile(Machine& m);

// The data-format menu of a mode's table on rows 0-2; false when cancelled. FormatChoice
// holds the entry picked.
bool FormatMenu(Machine& m, FormatTable formats, FileAction action);
// "FILE NAME :" at the cursor and the name typed after it; false when cancelled.
bool FileNamePrompt(Machine& m);
// The next character of the open file, through the transfer area.
NextChar ReadNextChar(Machine& m);
// "Disk full !!" or "Disk write error !!", the message of a failed write.
std::string_view WriteFailureMessage(WriteResult result);
// Gives up the open file, if any: a file being written is removed, and the old file of its name
// stays as it was.
void GiveUpFile(Machine& m);
// Shows the message of a failed write and gives up the file.
void ReportWriteFailure(Machine& m, WriteResult result);
// Closes a written file at the file size the writer settled; a failure to do so is reported
// as a write failure. The writers end with it.
void FinishWrittenFile(Machine& m);

}  // namespace kv
