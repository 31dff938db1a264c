// The base that every file format reads and writes on. TextReader takes the open file's
// characters through ReadNextChar, turns pairs of hexadecimal digits into bytes and keeps the
// running checksum of a record; RecordWriter assembles characters in the transfer area, writes
// whole records of the size it was given, keeps the running checksum, remembers the first failed
// write, and finishes the file at its exact length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_formats.hpp"
#include "platform/files/files.hpp"

namespace kv {

class Machine;

class TextReader {
 public:
  explicit TextReader(Machine& m) : m_(m) {}

  // The next character; nothing at the end of the file or on a read failure.
  std::optional<std::uint8_t> next();
  // The next two characters as one byte (HexToByte: the characters are not checked), added to
  // the running checksum; nothing when the file ends or fails first.
  std::optional<std::uint8_t> byte();
  // The same, for the checksum byte itself: not added.
  std::optional<std::uint8_t> checksumByte();

  // A record begins: its checksum starts from 0.
  void startSum() {
    sum_ = 0;
    notHex_ = 0;
    recordLine_ = line_;
  }
  std::uint8_t sum() const { return sum_; }

  // The line of the file the last character came from, counted from 1.
  unsigned line() const { return line_; }
  // What a reader found, with the current line: "line N: why".
  std::string atLine(const std::string& why) const;
  // A refusal of the file at the current line: `message` on the screen, "line N: why" in words.
  FileReport refuse(std::string_view message, const std::string& why) const;
  // The refusal of a file that ended (or could not be read) where a record or field was due:
  // "Data error or format mismatch", with `missing` or the read failure in words.
  FileReport endedWithout(const std::string& missing) const;
  // A wrong checksum, at the line where the record began: the one the record carries, the one
  // its bytes give, and the first character since startSum() that is no hexadecimal digit,
  // which is why it is usually wrong.
  FileReport wrongChecksum(std::uint8_t carried, std::uint8_t wanted) const;

 private:
  std::optional<std::uint8_t> pair();

  Machine& m_;
  std::uint8_t sum_ = 0;
  unsigned line_ = 1;
  unsigned recordLine_ = 1;
  bool pendingLine_ = false;  // the last character ended a line
  bool failed_ = false;       // a read failed (not the end of the file)
  std::uint8_t notHex_ = 0;   // the first such character of the record, or 0
};

class RecordWriter {
 public:
  // Sets the file's record size; records are written whole, the last one when finished.
  RecordWriter(Machine& m, std::uint16_t recordSize);

  // Each put is false once a write failed. The writer then remembers the failure ("Disk full
  // !!" or "Disk write error !!"), gives up the file and takes nothing more, so that a format
  // may go on putting and learn of the failure from finish().
  bool put(std::uint8_t c);
  bool putText(std::string_view text);
  // Two upper-case hexadecimal digits, added to the running checksum.
  bool putHex(std::uint8_t value);

  void startSum() { sum_ = 0; }
  std::uint8_t sum() const { return sum_; }

  bool failed() const { return !failure_.empty(); }

  // Writes the last record, cuts the file size by the bytes behind the data in it and closes
  // the file. The report holds the first failed write or close, on its upper row.
  FileReport finish();

 private:
  bool flush();
  bool fail(WriteResult result);

  Machine& m_;
  std::uint16_t recordSize_;
  std::uint16_t used_ = 0;
  std::uint8_t sum_ = 0;
  std::string_view failure_;
};

}  // namespace kv
