// The batch run's log lines.
#include "shell/batch_log.hpp"

#include <cstdio>
#include <optional>

#include "catalogue/hex_digits.hpp"
#include "platform/utf8.hpp"

namespace kv {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t used = 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);  // NOLINT(cert-err33-c): 6 characters
      out += escaped;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const std::optional<Utf8Char> ch = Utf8CharAt(text)) {
      out.append(text.substr(0, ch->length));
      used = ch->length;
    } else {
      out += "\\uFFFD";
    }
    text.remove_prefix(used);
  }
  return out + "\"";
}

std::string StepLogLine(const StepRecord& r) {
  std::string line = "{\"number\":" + std::to_string(r.number) + ",\"step\":" + JsonString(r.step) +
                     ",\"status\":" + std::to_string(r.status);
  if (!r.reason.empty()) line += ",\"reason\":" + JsonString(r.reason);
  if (!r.ran) return line + "}";
  line += ",\"rows\":[" + JsonString(r.rows[0]) + "," + JsonString(r.rows[1]) + "]";
  line += ",\"mode\":" + JsonString(r.mode) + ",\"type\":" + JsonString(r.type);
  if (!r.brand.empty()) line += ",\"brand\":" + JsonString(r.brand);
  if (r.window)
    line += ",\"window\":{\"device\":\"" + HexText((*r.window)[0], 4) + "\",\"length\":\"" +
            HexText((*r.window)[1], 4) + "\",\"buffer\":\"" + HexText((*r.window)[2], 4) + "\"}";
  if (r.romChecksum) line += ",\"rom_checksum\":\"" + HexText(*r.romChecksum, 4) + "\"";
  if (r.jedecChecksum) line += ",\"jedec_checksum\":\"" + HexText(*r.jedecChecksum, 4) + "\"";
  char seconds[32];
  // NOLINTNEXTLINE(cert-err33-c): the seconds of a step, far from the buffer's 31 characters.
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return line + ",\"characters\":" + std::to_string(r.characters) + ",\"seconds\":" + seconds + "}";
}

}  // namespace kv
