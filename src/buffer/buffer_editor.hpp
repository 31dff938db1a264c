// The full-screen editor of the device buffer (command E): 16 lines of 16 bytes, each byte as
// two hexadecimal digits and as a character, overwritten digit by digit (HEX INPUT) or
// character by character (ASCII INPUT). Every change goes straight into the buffer; Esc leaves.
#pragma once

namespace kv {

class Machine;

// Runs the editor from the window at 0000 in HEX INPUT until Esc, which blanks the screen.
void BufferEditor(Machine& m);

}  // namespace kv
