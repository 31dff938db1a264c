// The steps that the robustness checks share: the failure text with the screen, a screen whose
// every cell is known so that a check can tell which rows a command touched, and one run of a
// load command on a file with the checks that hold for every load.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "testkit/robust_machine.hpp"

namespace kv::robust {

// What went wrong, with the screen as it stands.
inline std::string Failure(const RobustMachine& rm, const std::string& what) {
  return what + "\nscreen:\n" + rm.picture();
}

inline const Screen& MarkedScreen() {
  static const Screen marked = [] {
    constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyz0123456789";
    Screen screen;
    for (int r = 0; r < kScreenRows; ++r)
      for (int c = 0; c < kScreenColumns; ++c)
        screen.at(r, c).ch = static_cast<std::uint8_t>(kMarks[(r * 7 + c) % kMarks.size()]);
    return screen;
  }();
  return marked;
}

inline void MarkScreen(Machine& m) {
  m.screen = MarkedScreen();
}

// Whether row `r` of two screens holds the same characters and attributes.
inline bool SameRow(const Screen& a, const Screen& b, int r) {
  static_assert(sizeof(Cell) == 2);
  return std::equal(&a.at(r, 0), &a.at(r, 0) + kScreenColumns, &b.at(r, 0));
}

// The first row in [from, to] that differs between the screen and `before`, or -1.
inline int ChangedRow(const Machine& m, const Screen& before, int from, int to) {
  for (int r = from; r <= to; ++r)
    if (!SameRow(m.screen, before, r)) return r;
  return -1;
}

// Runs `command` on the keys already typed, for a load of `file`: it must end by itself,
// without asking for more keys, with the file closed, reading each record at most once
// (and one read past the end). Returns what went wrong, or nothing.
template <class Command>
std::optional<std::string> RunLoad(RobustMachine& rm, Command command,
                                   const std::vector<std::uint8_t>& file) {
  std::optional<int> ended;
  try {
    ended = rm.run(command);
  } catch (const Runaway& runaway) {
    return Failure(rm, "the load ran away: " + runaway.what);
  }
  if (ended)
    return Failure(rm, "the load asked for more keys (ended " + std::to_string(*ended) + ")");
  if (rm.m().file.fcb.handle || rm.files.openFiles() != 0)
    return Failure(rm, "the file was left open");
  const unsigned records = static_cast<unsigned>((file.size() + 255) / 256);
  if (rm.files.reads() > records + 1)
    return Failure(rm, "read " + std::to_string(rm.files.reads()) + " records of a file of " +
                           std::to_string(records));
  return std::nullopt;
}

}  // namespace kv::robust
