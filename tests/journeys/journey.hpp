// What the journeys share: files they put in the program's directory (an Intel HEX image, a
// DEFAULT.SYS), the bytes of a file read back, the first steps of every run, and the answers to
// a command's prompts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/tmux_session.hpp"
#include "testkit/hex_text.hpp"

namespace kv::test {

inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Intel HEX of `data` from address 0, 32 bytes a line, CR LF line ends.
inline std::string IntelHexText(const std::vector<std::uint8_t>& data) {
  std::string text;
  for (std::size_t at = 0; at < data.size(); at += 32) {
    const auto first = data.begin() + static_cast<std::ptrdiff_t>(at);
    const std::size_t n = std::min<std::size_t>(32, data.size() - at);
    text += IntelRecord(0x00, static_cast<std::uint16_t>(at),
                        {first, first + static_cast<std::ptrdiff_t>(n)}) +
            "\r\n";
  }
  return text + ":00000001FF\r\n";
}

// The 18 bytes of DEFAULT.SYS: EPROM mode, COM1, 9600 baud, INTEL, the given type and window.
inline std::vector<std::uint8_t> DefaultSysBytes(std::uint8_t type, std::uint16_t address,
                                                 std::uint16_t length, std::uint16_t buffer) {
  std::vector<std::uint8_t> bytes = {0x00,
                                     type,
                                     0x00,
                                     0x0A,
                                     0x02,
                                     static_cast<std::uint8_t>(address),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(buffer),
                                     static_cast<std::uint8_t>(buffer >> 8),
                                     0x01,
                                     0x01,
                                     0x19,
                                     0x03,
                                     0x01,
                                     0x01};
  unsigned sum = 0;
  for (const auto b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(sum));
  return bytes;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Past the banner to the menu, with the highlight on R.
inline bool PastBanner(TmuxSession& session) {
  if (!session.waitFor("Press any key to continue ...")) return false;
  session.key("Space");
  return session.waitFor("SELECT COMMAND: R");
}

// A prompt and what the user types after it, with Enter.
struct PromptAnswer {
  std::string_view prompt;
  std::string_view typed;
};

// Answers the prompts of a command in their order, each once its prompt shows.
inline bool AnswerPrompts(TmuxSession& session, std::initializer_list<PromptAnswer> answers) {
  for (const PromptAnswer& answer : answers) {
    if (!session.typeEchoed(answer.prompt, answer.typed)) return false;
    session.key("Enter");
  }
  return true;
}

// The sum of the bytes, as the programmer's "ROM check-sum :" shows it.
inline std::string CheckSumText(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (const auto b : bytes) sum += b;
  char text[5];
  std::snprintf(text, sizeof text, "%04X", sum & 0xFFFF);
  return text;
}

}  // namespace kv::test
