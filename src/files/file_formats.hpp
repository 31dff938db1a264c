// The file formats of both modes: one table per mode whose entries hold all that the commands
// ask of a format (its letter and menu text, its reader and writer, the address a load asks
// for, whether the file names the PAL type, the longest file a load takes), and the memory a
// format moves bytes between the file and, seen as a row of addresses. The format menu shows a
// table, the commands and the engines run the entry it picked; a letter that is not in the
// table can neither be picked nor run.
//
// Readers and writers never touch the screen: each returns its first failure in its report,
// and the engines show it. How to add a format: docs/adding-a-file-format.md.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

class Machine;

// What a reader or a writer has to say when it is done, for the engine to show once the file is
// closed: a text for each row of the message area (empty: none), each from the message column.
// A reader or a writer ends at its first failure and returns its message, on the upper row for
// most formats; a JEDEC load notes there the type it took or refused, and puts a broken field
// on the lower row.
// A reader that refuses its file says why in words as well, for a batch run's line: the line
// of the file where it stopped, when there is one, and what it did not take there.
struct FileReport {
  std::string_view upper;       // row 23
  std::string_view lower = {};  // row 24
  std::string reason = {};      // "line 1: record type 04 (extended linear address) is not taken"
};

// A reader is called by LoadOpenedFile with the file open and not empty, records of 256 bytes
// and the read position at the file's start; the engine closes the file behind it.
using FormatReader = FileReport (*)(Machine&);
// A writer is called by SaveBlock with the file open or created at its start, size 0, and the
// block settled in the transfer state (PAL-mode writers take the whole map); it ends with the
// file closed at its exact length (RecordWriter's finish()).
using FormatWriter = FileReport (*)(Machine&);

// The address by which a load places the file's data, and that an EPROM-mode load asks for.
enum class LoadAddress : std::uint8_t {
  Target,  // an image goes to TargetAddress on: "BUFFER ADDRESS :"
  Base,    // the records carry their addresses, less BaseAddress: "BASE ADDRESS (...) :"
  None,    // the file's own order places the data (PAL mode's pattern formats)
};

// The longest file a load takes; a longer one is refused before a byte is read.
using FileSizeRule = std::uint32_t (*)(const Machine&);

struct FileFormat {
  char letter;            // the key in the format menu, upper case; FormatChoice names it
  std::string_view name;  // the menu text behind "I: "
  FormatReader reader;    // nullptr: the format is not offered for loads
  FormatWriter writer;    // nullptr: the format is not offered for saves
  LoadAddress loadAddress = LoadAddress::None;
  // The file names the PAL type and the load takes it from there: no warning that the data
  // must be the current type's.
  bool typeFromFile = false;
  FileSizeRule longestFile = nullptr;  // nullptr: a file of any length
};

using FormatTable = std::span<const FileFormat>;

// The entry of `letter` in the table; nullptr when the table has none.
const FileFormat* FindFormat(FormatTable table, char letter);

struct TransferState;
// The block a save writes: RemainingCount bytes from TargetAddress, 65,536 with FullLength.
std::uint32_t BlockLength(const TransferState& t);

// The memory a reader stores into or a writer takes from, as addresses 0 to size() - 1. A
// caller never passes an address outside; what happens at the end (a quiet stop, an error, a
// wrap to 0) is the format's rule, not the space's.
class DataSpace {
 public:
  virtual ~DataSpace() = default;
  virtual std::uint32_t size() const = 0;
  virtual std::uint8_t get(std::uint32_t address) const = 0;
  virtual void set(std::uint32_t address, std::uint8_t value) = 0;
};

// A memory whose addresses are its byte offsets: the 64 KiB device buffer, the 400-byte
// pattern memory.
class FlatSpace final : public DataSpace {
 public:
  explicit FlatSpace(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t size() const override { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint8_t get(std::uint32_t address) const override { return bytes_[address]; }
  void set(std::uint32_t address, std::uint8_t value) override { bytes_[address] = value; }

 private:
  std::span<std::uint8_t> bytes_;
};

}  // namespace kv
