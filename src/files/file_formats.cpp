// Looking up a format table, and the block a save writes.
#include "files/file_formats.hpp"

#include <algorithm>

#include "core/machine.hpp"

namespace kv {

std::uint32_t BlockLength(const TransferState& t) {
  return t.FullLength ? kDeviceBufferSize : t.RemainingCount;
}

const FileFormat* FindFormat(FormatTable table, char letter) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const FileFormat& f) { return f.letter == letter; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace kv
