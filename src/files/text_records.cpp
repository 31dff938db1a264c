// Reading characters and hex pairs from the open file, and writing records of a fixed size.
#include "files/text_records.hpp"

#include "catalogue/hex_digits.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"

namespace kv {

std::optional<std::uint8_t> TextReader::next() {
  // End of file and a failed read both come back as nothing; failed_ keeps them apart so that
  // endedWithout() can word the refusal.
  const NextChar c = ReadNextChar(m_);
  if (c.status != ReadStatus::Char) {
    failed_ = c.status == ReadStatus::Failure;
    return std::nullopt;
  }
  // A line counts from the character after its LF.
  if (pendingLine_) ++line_;
  pendingLine_ = c.ch == '\n';
  return c.ch;
}

std::optional<std::uint8_t> TextReader::pair() {
  const std::optional<std::uint8_t> high = next();
  if (!high) return std::nullopt;
  const std::optional<std::uint8_t> low = next();
  if (!low) return std::nullopt;
  // A bad digit does not stop the reading: the first one since startSum() is kept for
  // wrongChecksum() to name. Lower-case a to f count as bad here too.
  for (const std::uint8_t c : {*high, *low})
    if (notHex_ == 0 && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) notHex_ = c;
  return HexToByte(static_cast<char>(*high), static_cast<char>(*low));
}

std::string TextReader::atLine(const std::string& why) const {
  return "line " + std::to_string(line_) + ": " + why;
}

FileReport TextReader::refuse(std::string_view message, const std::string& why) const {
  return {message, {}, atLine(why)};
}

FileReport TextReader::endedWithout(const std::string& missing) const {
  // Only a failed read names the current line; a file that simply ends is reported by what it
  // lacks.
  if (failed_) return refuse(kDataError, "the file could not be read on from here");
  return {kDataError, {}, "the file ends without " + missing};
}

FileReport TextReader::wrongChecksum(std::uint8_t carried, std::uint8_t wanted) const {
  const auto hex = [](std::uint8_t v) { return HexText(v, 2); };
  std::string why =
      "checksum " + hex(carried) + " does not match the record's bytes (" + hex(wanted) + ")";
  if (notHex_ != 0) {
    // Built piece by piece: g++ 12 sees a false overlap in a chain of + here (-Wrestrict).
    std::string what;
    // Only visible characters are quoted; a space, a control character or a byte from 7F up is
    // shown by its two hex digits.
    if (notHex_ > 0x20 && notHex_ < 0x7F) {
      what = "'";
      what += static_cast<char>(notHex_);
      what += "'";
    } else {
      what = "the byte ";
      what += hex(notHex_);
    }
    what += " is no upper-case hexadecimal digit: the ";
    why = what + why;
  }
  return {kDataError, {}, "line " + std::to_string(recordLine_) + ": " + why};
}

std::optional<std::uint8_t> TextReader::byte() {
  const std::optional<std::uint8_t> v = pair();
  // The sum wraps modulo 256: F0 and then 20 leave 10.
  if (v) sum_ = static_cast<std::uint8_t>(sum_ + *v);
  return v;
}

std::optional<std::uint8_t> TextReader::checksumByte() {
  // Bypasses sum_, so sum() still covers just the bytes before the checksum when the caller
  // compares the two.
  return pair();
}

RecordWriter::RecordWriter(Machine& m, std::uint16_t recordSize) : m_(m), recordSize_(recordSize) {
  m_.file.fcb.recordSize = recordSize;
}

bool RecordWriter::put(std::uint8_t c) {
  if (failed()) return false;
  // A full record is written only when another character needs the room, so the file's last
  // record is the only short one.
  if (used_ == recordSize_ && !flush()) return false;
  m_.file.transferArea[used_++] = c;
  return true;
}

bool RecordWriter::putText(std::string_view text) {
  for (char c : text)
    if (!put(static_cast<std::uint8_t>(c))) return false;
  return true;
}

bool RecordWriter::putHex(std::uint8_t value) {
  // The sum takes the byte's value, not the codes of its two digits.
  sum_ = static_cast<std::uint8_t>(sum_ + value);
  const auto digits = ByteToHex(value);
  return put(static_cast<std::uint8_t>(digits[0])) && put(static_cast<std::uint8_t>(digits[1]));
}

bool RecordWriter::fail(WriteResult result) {
  // A non-empty failure_ is what failed() tests, so from here on put() refuses and finish()
  // neither writes nor closes.
  failure_ = WriteFailureMessage(result);
  GiveUpFile(m_);
  return false;
}

bool RecordWriter::flush() {
  const WriteResult result = WriteRecord(m_);
  if (result != WriteResult::Ok) return fail(result);
  // The area is free for new characters only after a successful write.
  used_ = 0;
  return true;
}

FileReport RecordWriter::finish() {
  if (failed()) return {failure_};
  if (used_ > 0) {
    // Taken before flush() resets used_. With records of 128 and 300 characters put, two records
    // are already out and 44 characters wait, so the third leaves 84 bytes to cut from the size.
    // An exactly full last record cuts 0.
    const std::uint32_t leftOver = recordSize_ - used_;
    if (!flush()) return {failure_};
    m_.file.fcb.fileSize -= leftOver;
  }
  const WriteResult result = CloseFile(m_);
  // A failed close is kept like a failed write, so the report below carries its message; after
  // success failure_ is still empty.
  if (result != WriteResult::Ok) fail(result);
  return {failure_};
}

}  // namespace kv
