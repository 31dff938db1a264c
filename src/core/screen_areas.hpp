// The regions that every screen shares: the status panel on rows 0-3, the menu area on rows
// 4-22, and the message area on rows 23-24, where messages stand from column 20 of row 23
// until the first key in the menu clears them.
#pragma once

namespace kv {

inline constexpr int kStatusPanelTop = 0;
inline constexpr int kStatusPanelBottom = 3;
inline constexpr int kMenuAreaTop = 4;
inline constexpr int kMenuAreaBottom = 22;
inline constexpr int kMessageAreaTop = 23;
inline constexpr int kMessageAreaBottom = 24;

// Where a message starts.
inline constexpr int kMessageRow = kMessageAreaTop;
inline constexpr int kMessageColumn = 20;

}  // namespace kv
