// The regions that every screen shares: the status panel on rows 0-3, the menu area on rows
// 4-22, and the message area on rows 23-24, where messages stand from column 20 of row 23
// until the first key in the menu clears them. Each region spans the screen's whole width.
#pragma once

#include "platform/terminal/screen.hpp"

namespace kv {

// The whole screen: rows 0-24, columns 0-79.
inline constexpr int kScreenTop = 0;
inline constexpr int kScreenBottom = kScreenRows - 1;
inline constexpr int kLeftColumn = 0;
inline constexpr int kRightColumn = kScreenColumns - 1;

inline constexpr int kStatusPanelTop = 0;
inline constexpr int kStatusPanelBottom = 3;
inline constexpr int kMenuAreaTop = 4;
inline constexpr int kMenuAreaBottom = 22;
inline constexpr int kMessageAreaTop = 23;
inline constexpr int kMessageAreaBottom = 24;

// The prompt rows over the status panel, rows 0-2, where the format menu and the print ask
// their questions: a heading or the first prompt on row 0, the choices or the next prompt below.
inline constexpr int kPromptAreaTop = 0;
inline constexpr int kPromptAreaBottom = 2;

// Where a message starts.
inline constexpr int kMessageRow = kMessageAreaTop;
inline constexpr int kMessageColumn = 20;

}  // namespace kv
