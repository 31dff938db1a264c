// The PAL fuse map: the 400-byte pattern memory in the physical shape of the largest device of
// the pin class, the geometry that the current PAL type imposes on it, the phantom lines that a
// smaller type lacks, fuse addressing, the JEDEC numbering of the real fuses and their checksum,
// and the map's lines as text. The routines on a geometry and a map are pure; the Machine forms
// work on the current type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/pal_catalogue.hpp"
#include "core/pattern_memory.hpp"

namespace kv {

class Machine;

// Where one fuse lives in the pattern memory.
struct FuseBit {
  std::size_t byteIndex;
  std::uint8_t bit;  // 0 = least significant
  bool operator==(const FuseBit&) const = default;
};

// A fuse by its product line (row) and input line (column).
struct FuseLocation {
  int productLine;
  int inputLine;
  bool operator==(const FuseLocation&) const = default;
};

// Membership of a line number in a range list (single bytes below 80h, ranges opened by a byte
// of 80h or more, ascending, ended by FFh).
bool InRangeList(std::span<const std::uint8_t> list, int line);

bool IsPhantomInput(const PalGeometry& g, int inputLine);
bool IsPhantomProduct(const PalGeometry& g, int productLine);
inline bool IsPhantomFuse(const PalGeometry& g, int productLine, int inputLine) {
  return IsPhantomProduct(g, productLine) || IsPhantomInput(g, inputLine);
}

constexpr FuseBit FuseAddress(const PalGeometry& g, int productLine, int inputLine) {
  return {static_cast<std::size_t>(productLine) * g.bytesPerLine +
              static_cast<std::size_t>(inputLine / 8),
          static_cast<std::uint8_t>(inputLine % 8)};
}

// A fuse bit: 1 = blown, 0 = intact.
bool IsFuseBlown(const PalGeometry& g, const PatternMemory& map, int productLine, int inputLine);
void SetFuseBlown(const PalGeometry& g, PatternMemory& map, int productLine, int inputLine,
                  bool blown);

// Clears every phantom fuse of the geometry's type.
void NormalisePattern(const PalGeometry& g, PatternMemory& map);

// The number of real fuses (RealFuseTable): real input lines times real product lines.
constexpr int JedecFuseCount(const PalGeometry& g) {
  return g.realInputLines * g.realProductLines;
}

// The JedecFuseNumber order of a geometry, the one walk of it that the JEDEC reader and writer,
// LocateJedecFuse and FuseChecksum share: the product lines that are not phantom, ascending, and
// in each the input lines that are not phantom, ascending; real product line k carries fuses
// k x r to k x r + r - 1, r the type's real input lines. The fuses are the first JedecFuseCount
// of the walk; a type without JEDEC fuses (r = 0) has lines but no fuses.
class JedecFuseOrder {
 public:
  explicit JedecFuseOrder(const PalGeometry& g);

  // The fuses of the order: JedecFuseCount.
  int count() const { return count_; }

  // The real product lines and the JedecFuseNumber of the first fuse of line k (0 to lines() - 1).
  int lines() const { return lineCount_; }
  int productLine(int k) const { return products_[static_cast<std::size_t>(k)]; }
  int firstFuse(int k) const { return k * perLine_; }
  // The real input lines of every product line.
  int inputs() const { return inputCount_; }
  int inputLine(int j) const { return inputs_[static_cast<std::size_t>(j)]; }

  // A fuse of the order: its number, the index of its real product line and of its real input
  // line.
  struct Place {
    int number;
    int line;
    int input;
  };
  // The place of fuse n; nothing when n is not below count().
  std::optional<Place> place(int n) const;
  // On to the next fuse: the next real input line, or the first of the next real product line.
  void step(Place& at) const {
    ++at.number;
    if (++at.input == perLine_) {
      at.input = 0;
      ++at.line;
    }
  }
  // Where the fuse of a place below count() lives.
  FuseLocation location(const Place& at) const {
    return {productLine(at.line), inputLine(at.input)};
  }

 private:
  std::array<std::uint8_t, 256> products_{};
  std::array<std::uint8_t, 256> inputs_{};
  int lineCount_ = 0;
  int inputCount_ = 0;
  int perLine_ = 0;
  int count_ = 0;
};

// Calls visit(productLine, inputLine) for every real fuse in JedecFuseNumber order;
// JedecFuseCount calls.
template <class Visit>
void ForEachRealFuse(const PalGeometry& g, Visit&& visit) {
  const JedecFuseOrder order(g);
  for (auto at = order.place(0); at && at->number < order.count(); order.step(*at)) {
    const FuseLocation f = order.location(*at);
    visit(f.productLine, f.inputLine);
  }
}

// The product line and input line of real fuse number n; nothing when n is not below the
// type's fuse count.
std::optional<FuseLocation> LocateJedecFuse(const PalGeometry& g, int n);

// The JEDEC fuse checksum of real fuses 0 to count - 1 (at most the fuse count): the fuses
// packed eight to a word in JedecFuseNumber order, least significant bit first, a blown fuse a
// 1 bit, the words summed to 16 bits.
std::uint16_t FuseChecksum(const PalGeometry& g, const PatternMemory& map, int count);

// The same on the current type and the machine's pattern memory.
bool IsPhantomInput(const Machine& machine, int inputLine);
bool IsPhantomProduct(const Machine& machine, int productLine);
FuseBit FuseAddress(const Machine& machine, int productLine, int inputLine);
void NormalisePattern(Machine& machine);
std::uint16_t FuseChecksum(const Machine& machine, int count);

// ---- The map as text: the editor's page and the printed listing ------------------------

inline constexpr std::string_view kFuseLegend = "X : INTACT    - : BLOWN    0 : PHANTOM FUSE";

// A number below 100 in two places: the tens digit or a blank, then the units digit.
std::string TwoPlaces(int value);

// The tens and the units digits of each input line number, above its fuse column.
std::string FuseHeadingTens(int inputLines);
std::string FuseHeadingUnits(int inputLines);

// Product line p as the editor shows it and the print prints it: the line number in two places,
// a blank, then one character per input line ("X" intact, "-" blown, "0" phantom), a blank
// after every four.
std::string FuseLineText(const PalGeometry& g, const PatternMemory& map, int productLine);

}  // namespace kv
