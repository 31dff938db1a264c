// JEDEC fuse-map files. The reader loads one into the pattern memory: it finds the STX, takes
// the type from the header where it names another supported one, reads the C, F, L and QF
// fields, skips every other field and checks the fuse checksum at ETX. The writer saves the map
// with the type's name, today's date, a fuse line per product line that has a blown fuse, the
// fuse checksum and the transmission checksum.
#pragma once

namespace kv {

class Machine;

// The file is open, not empty, and read from its first character. Reads up to ETX, an error
// or an abort, leaves its message on rows 23-24, and closes the file.
void JedecReader(Machine& m);
// The file is open at its start with nothing in it. Writes the map of the current type, sizes
// the file exactly and closes it; a failed write is reported. The map is not changed.
void JedecWriter(Machine& m);

}  // namespace kv
