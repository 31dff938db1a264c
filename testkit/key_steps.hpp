// The key steps of the pseudo-terminal drivers (kv5136_pty_driver, kv5136_line_rig): a text
// to wait for in the program's output and the keys to type then, written as on a command line
// with \r (Enter), \e (Esc), \n and \\.
#pragma once

#include <string>

namespace kv::test {

struct Step {
  std::string wait;
  std::string keys;
};

inline std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 'r' ? '\r' : c == 'e' ? '\x1b' : c == 'n' ? '\n' : c;
  }
  return out;
}

}  // namespace kv::test
