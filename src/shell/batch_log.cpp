// The batch run's log lines.
#include "shell/batch_log.hpp"

#include <cstdio>

namespace kv {

namespace {

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is none.
std::size_t Utf8Length(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  // No overlong forms and no surrogates.
  const auto second = static_cast<unsigned char>(text[1]);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second >= 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second >= 0x90) return 0;
  return length;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);  // NOLINT(cert-err33-c): 4 digits
  return text;
}

}  // namespace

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
    } else if (const std::size_t length = Utf8Length(text); length != 0) {
      out.append(text.substr(0, length));
      used = length;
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
    line += ",\"window\":{\"device\":\"" + Hex4((*r.window)[0]) + "\",\"length\":\"" +
            Hex4((*r.window)[1]) + "\",\"buffer\":\"" + Hex4((*r.window)[2]) + "\"}";
  if (r.romChecksum) line += ",\"rom_checksum\":\"" + Hex4(*r.romChecksum) + "\"";
  if (r.jedecChecksum) line += ",\"jedec_checksum\":\"" + Hex4(*r.jedecChecksum) + "\"";
  char seconds[32];
  // NOLINTNEXTLINE(cert-err33-c): the seconds of a step, far from the buffer's 31 characters.
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  return line + ",\"characters\":" + std::to_string(r.characters) + ",\"seconds\":" + seconds + "}";
}

}  // namespace kv
