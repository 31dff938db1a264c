// The PAL-mode "E" command: a full-screen view of the fuse map, 16 product lines at a time
// under the input line numbers, in which the cursor walks the fuses and marks each intact ("X")
// or blown ("-"); phantom fuses show as "0" and cannot be changed.
#pragma once

namespace kv {

class Machine;

// The screen column of input line `inputLine`.
constexpr int FuseColumn(int inputLine) {
  return 17 + inputLine + inputLine / 4;
}

void FuseEditor(Machine& m);

}  // namespace kv
