// Phantom lines, fuse addressing, the phantom clean-up, the JEDEC fuse numbering, the fuse
// checksum and the lines of text the editor and the print show.
#include "pal/fuse_map.hpp"

#include <algorithm>

#include "core/machine.hpp"

namespace kv {

// Turns a geometry and its phantom lists into answers about fuses: which lines are real, which bit
// holds a fuse and which number it has in a JEDEC file. The phantom tests share one list decoder,
// and the clean-up, the numbering and the text lines rely on them. JedecFuseOrder runs those tests
// once, when constructed, and keeps the real lines in tables that the lookup by number and the
// checksum walk. Fuse state stays in the pattern memory passed in; the Machine forms pass on the
// current geometry and map.
bool InRangeList(std::span<const std::uint8_t> list, int line) {
  for (std::size_t i = 0; i < list.size();) {
    const std::uint8_t entry = list[i];
    // Tested before the range case, since FFh also has its top bit set and would otherwise open a
    // range at 127.
    if (entry == 0xFF) return false;
    if (entry < 0x80) {
      if (line == entry) return true;
      ++i;
      continue;
    }
    if (i + 1 >= list.size()) return false;
    const int first = entry & 0x7F;
    const int last = list[i + 1];
    // The list ascends, so a line below this range cannot appear later.
    if (line < first) return false;
    if (line <= last) return true;
    i += 2;
  }
  return false;
}

bool IsPhantomInput(const PalGeometry& g, int inputLine) {
  return InRangeList(g.phantomInputList, inputLine);
}

bool IsPhantomProduct(const PalGeometry& g, int productLine) {
  return InRangeList(g.phantomProductList, productLine);
}

bool IsFuseBlown(const PalGeometry& g, const PatternMemory& map, int productLine, int inputLine) {
  const FuseBit f = FuseAddress(g, productLine, inputLine);
  return (map[f.byteIndex] >> f.bit & 1) != 0;
}

// Changes one bit and leaves its seven neighbours alone. Phantom lists are not consulted here, so
// callers pick real fuses themselves.
void SetFuseBlown(const PalGeometry& g, PatternMemory& map, int productLine, int inputLine,
                  bool blown) {
  const FuseBit f = FuseAddress(g, productLine, inputLine);
  const auto mask = static_cast<std::uint8_t>(1u << f.bit);
  map[f.byteIndex] =
      static_cast<std::uint8_t>(blown ? map[f.byteIndex] | mask : map[f.byteIndex] & ~mask);
}

void NormalisePattern(const PalGeometry& g, PatternMemory& map) {
  for (int p = 0; p < g.productLines; ++p) {
    const std::size_t lineStart = static_cast<std::size_t>(p) * g.bytesPerLine;
    if (IsPhantomProduct(g, p)) {
      std::fill_n(map.begin() + static_cast<std::ptrdiff_t>(lineStart), g.bytesPerLine,
                  std::uint8_t{0});
      continue;
    }
    for (int i = 0; i < g.inputLines; ++i)
      if (IsPhantomInput(g, i)) SetFuseBlown(g, map, p, i, false);
  }
}

JedecFuseOrder::JedecFuseOrder(const PalGeometry& g) {
  for (int p = 0; p < g.productLines; ++p)
    if (!IsPhantomProduct(g, p))
      products_[static_cast<std::size_t>(lineCount_++)] = static_cast<std::uint8_t>(p);
  for (int i = 0; i < g.inputLines; ++i)
    if (!IsPhantomInput(g, i))
      inputs_[static_cast<std::size_t>(inputCount_++)] = static_cast<std::uint8_t>(i);
  // The RealFuseTable and the phantom lists agree for every type that has fuses; the walk
  // never takes more lines than either has.
  perLine_ = std::min<int>(g.realInputLines, inputCount_);
  count_ = perLine_ * std::min<int>(g.realProductLines, lineCount_);
}

std::optional<JedecFuseOrder::Place> JedecFuseOrder::place(int n) const {
  // Also guards the divisions below: when perLine_ is 0, count_ is 0 too and every n is refused.
  if (n < 0 || n >= count_) return std::nullopt;
  return Place{n, n / perLine_, n % perLine_};
}

// Builds the whole order for a single lookup; a loop over fuses should keep one order and step it,
// as ForEachRealFuse does.
std::optional<FuseLocation> LocateJedecFuse(const PalGeometry& g, int n) {
  const JedecFuseOrder order(g);
  const auto at = order.place(n);
  if (!at) return std::nullopt;
  return order.location(*at);
}

std::uint16_t FuseChecksum(const PalGeometry& g, const PatternMemory& map, int count) {
  unsigned sum = 0;
  unsigned word = 0;
  int n = 0;
  ForEachRealFuse(g, [&](int p, int i) {
    // The walk cannot be stopped from inside the visitor, so fuses past count are passed over.
    if (n >= count) return;
    if (IsFuseBlown(g, map, p, i)) word |= 1u << (n % 8);
    // With count 10 and only fuses 0 and 9 blown, the full word adds 1 and the partial word adds 2
    // after the walk, giving 3.
    if (++n % 8 == 0) {
      sum += word;
      word = 0;
    }
  });
  sum += word;  // the last, partly filled word (0 when count is a multiple of 8)
  return static_cast<std::uint16_t>(sum);
}

bool IsPhantomInput(const Machine& m, int inputLine) {
  return IsPhantomInput(m.geometry, inputLine);
}

bool IsPhantomProduct(const Machine& m, int productLine) {
  return IsPhantomProduct(m.geometry, productLine);
}

FuseBit FuseAddress(const Machine& m, int productLine, int inputLine) {
  return FuseAddress(m.geometry, productLine, inputLine);
}

void NormalisePattern(Machine& m) {
  NormalisePattern(m.geometry, m.patternMemory);
}

std::uint16_t FuseChecksum(const Machine& m, int count) {
  return FuseChecksum(m.geometry, m.patternMemory, count);
}

std::string TwoPlaces(int value) {
  std::string text(2, ' ');
  // 7 gives a blank and "7"; from 100 up the hundreds are dropped, so 105 gives "05".
  if (value >= 10) text[0] = static_cast<char>('0' + value / 10 % 10);
  text[1] = static_cast<char>('0' + value % 10);
  return text;
}

std::string FuseHeadingTens(int inputLines) {
  std::string text = "               11 1111 1111 2222 2222 2233";
  if (inputLines == 40) text += " 3333 3333";
  return text;
}

std::string FuseHeadingUnits(int inputLines) {
  std::string text = "   0123 4567 8901 2345 6789 0123 4567 8901";
  if (inputLines == 40) text += " 2345 6789";
  return text;
}

std::string FuseLineText(const PalGeometry& g, const PatternMemory& map, int productLine) {
  std::string text = TwoPlaces(productLine);
  text += ' ';
  const bool phantomLine = IsPhantomProduct(g, productLine);
  for (int i = 0; i < g.inputLines; ++i) {
    // Phantom wins over the stored bit, so a stray 1 there still shows as "0".
    if (phantomLine || IsPhantomInput(g, i))
      text += '0';
    else
      text += IsFuseBlown(g, map, productLine, i) ? '-' : 'X';
    if (i % 4 == 3) text += ' ';
  }
  return text;
}

}  // namespace kv
