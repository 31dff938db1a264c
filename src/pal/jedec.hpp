// JEDEC fuse-map files. The reader loads one into the pattern memory: it finds the STX, takes
// the type from the header where it names another supported one, reads the C, F, L and QF
// fields, skips every other field and checks the fuse checksum at ETX. The writer saves the map
// with the type's name, today's date, a fuse line per product line that has a blown fuse, the
// fuse checksum and the transmission checksum.
#pragma once

#include <string_view>

#include "files/file_formats.hpp"

namespace kv {

// The reader's messages: the header's on row 23, the fields' on row 24, from column 20.
inline constexpr std::string_view kUnrecognisedType =
    "Type number is unrecognized, remains unchanged.";
inline constexpr std::string_view kNewTypeCreated = "***  New type created  ***";
inline constexpr std::string_view kInvalidForBrand = "Invalid type number for current brand !!";
inline constexpr std::string_view kCFieldError = "C field error  !!         ";
inline constexpr std::string_view kFFieldError = "F field error  !!         ";
inline constexpr std::string_view kLFieldError = "L field error  !!         ";
inline constexpr std::string_view kQFFieldError = "QF field error  !!        ";
inline constexpr std::string_view kChecksumError = "JEDEC check sum error  !! ";

class Machine;

// The file is open, not empty, and read from its first character. Reads up to ETX or an
// error; the report holds the header's note on the type (row 23) and a broken field (row 24).
FileReport JedecReader(Machine& m);
// The file is open at its start with nothing in it. Writes the map of the current type, sizes
// the file exactly and closes it, and reports a failed write. The map is not changed.
FileReport JedecWriter(Machine& m);

}  // namespace kv
