// Binary images: the reader that copies a file into memory and the writer of a block.
#include "files/binary_image.hpp"

#include <cstdint>
#include <optional>

#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"

namespace kv {

FileReport ReadBinaryImage(Machine& m, DataSpace& space, std::uint32_t first) {
  TextReader in(m);
  // The zero fill behind the last bytes of a partial record is not the file's.
  std::uint32_t left = m.file.fcb.fileSize;
  for (std::uint32_t address = first; left > 0 && address < space.size(); ++address, --left) {
    const std::optional<std::uint8_t> v = in.next();
    if (!v) break;
    space.set(address, *v);
  }
  return {};
}

FileReport WriteBinaryImage(Machine& m, const DataSpace& space, std::uint32_t first,
                            std::uint32_t count) {
  RecordWriter out(m, kLoadRecordSize);
  for (std::uint32_t i = 0; i < count && out.put(space.get((first + i) % space.size())); ++i) {
  }
  return out.finish();
}

}  // namespace kv
