// What another program says (the spooler's lp and lpstat), made fit to be shown on the user's
// terminal: one line, with nothing left in it that the terminal would act on (control bytes,
// escape sequences), and no wider than the screen.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The program's screen width, the most that a foreign line takes.
inline constexpr std::size_t kForeignTextWidth = 80;

// The first line of `text`, without its line end and trailing blanks: escape sequences (CSI,
// OSC, DCS and the like, 7-bit or 8-bit) dropped, a tab as a blank, every other control
// character shown as ^X (DEL as ^?), a byte that is not UTF-8 as "?". Longer than `width`
// characters, it is cut to `width` with "..." at its end.
std::string ForeignLine(std::string_view text, std::size_t width = kForeignTextWidth);

}  // namespace kv
