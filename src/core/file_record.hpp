// The one open file of the program: its control block (drive, name, record size, size, current
// record), the 256-byte transfer area that every record passes through, and the data format
// picked in the format menu.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/files.hpp"

namespace kv {

struct FileFormat;

inline constexpr std::size_t kTransferAreaSize = 256;
using TransferArea = std::array<std::uint8_t, kTransferAreaSize>;

struct FileControlBlock {
  std::uint8_t drive = 0;  // 0 the current directory, 1-26 drives A-Z
  std::array<char, 8> name{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::array<char, 3> extension{' ', ' ', ' '};
  std::uint16_t recordSize = 128;
  std::uint32_t fileSize = 0;
  std::uint32_t currentRecord = 0;
  std::unique_ptr<HostFile> handle;  // the open file, if any
};

struct FileRecord {
  FileControlBlock fcb;
  TransferArea transferArea{};
  const FileFormat* FormatChoice = nullptr;      // the entry picked in the format menu, if any
  std::size_t readPosition = kTransferAreaSize;  // ReadNextChar's place in the transfer area
  // Why the last load refused its file or took it with a doubt, in words, with the file's name
  // ("FW.HEX line 1: record type 04 (extended linear address) is not taken"); empty when it
  // said nothing. The screen shows only the message; a batch run gives this too.
  std::string refusal;
};

}  // namespace kv
