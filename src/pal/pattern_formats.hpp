// The pattern memory's file formats, as the PAL-mode load and save commands offer them, in the
// order of the format menu: Intel HEX, JEDEC, HEX and binary. HEX and Intel HEX carry the map
// in the packed PatternDataByte order: byte A holds one fuse from each of 4 (20-pin) or 5
// (24-pin) product lines that lie 8 lines apart, at one input line, so that a map is
// 16 x inputLines such bytes. Binary images are the map's own bytes.
#pragma once

#include <cstdint>

#include "files/file_formats.hpp"

namespace kv {

class Machine;

FormatTable PatternFormats();

// The number of PatternDataBytes of the current type: 512 for 20-pin types, 640 for 24-pin.
int PatternDataCount(const Machine& m);
// Bit k of the byte at `address` is the fuse of product line h x (productLines / 2) + q + 8k at
// input line i, where h, q and i come from the address. Only those fuses are read or written;
// an address past the map reads 0 and writes nothing.
std::uint8_t GetPatternDataByte(const Machine& m, int address);
void SetPatternDataByte(Machine& m, int address, std::uint8_t value);

// The map of the current type as addresses 0 to PatternDataCount - 1, for the record code.
class PatternDataSpace final : public DataSpace {
 public:
  explicit PatternDataSpace(Machine& m) : m_(m) {}
  std::uint32_t size() const override;
  std::uint8_t get(std::uint32_t address) const override;
  void set(std::uint32_t address, std::uint8_t value) override;

 private:
  Machine& m_;
};

// Readers: the file is open and not empty, the map cleared; each stops at a broken rule with
// "Data error or format mismatch", keeping what it stored.
FileReport PatternHexReader(Machine& m);
FileReport PatternIntelReader(Machine& m);
// Writers: the file is open at its start with nothing in it; each writes the whole map of the
// current type, sizes the file exactly and closes it, and reports a failed write.
FileReport PatternHexWriter(Machine& m);
FileReport PatternIntelWriter(Machine& m);

}  // namespace kv
