// Turns what the terminal delivers (characters, the curses library's key codes, and escape
// sequences that the library did not recognise) into the key bytes of a PC keyboard: printable
// ASCII as typed, Enter 0Dh, Esc 1Bh, Backspace 08h, Ctrl-letters 01h-1Ah, and extended keys as
// 00h followed by the scan code, Alt combinations among them (ESC and the key in one burst,
// Enter, Backspace and Esc included).
// Keys the program has no use for, non-ASCII characters and mouse reports are dropped. Needs no
// terminal: tests feed it key codes, bytes and characters directly.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/keys.hpp"

namespace kv {

class KeyDecoder {
 public:
  // The terminal capability names of the modified keys whose curses key codes are only known
  // once the terminal is open (Ctrl+Left is "kLFT5" ...); see bindNamedKey().
  static std::span<const std::string_view> namedKeys();
  // Tells the decoder that the terminal reports the named key with curses key code `code`.
  // Unknown names are ignored.
  void bindNamedKey(std::string_view name, int code);

  // A curses key code (get_wch() gave KEY_CODE_YES).
  void feedKey(int code);
  // A byte from the terminal (wgetch() gave no key code). UTF-8 is put together into its
  // characters; a byte that neither begins nor continues a valid sequence is its Latin-1
  // character, as an 8-bit terminal means it, and the bytes after it count as they come.
  void feedByte(std::uint8_t byte);
  // A typed character. An escape sequence that the curses library did not know arrives as its
  // characters one by one and is decoded here.
  void feedChar(char32_t ch);
  // Nothing more is waiting on the terminal: a lone ESC is the Esc key (an ESC followed by a
  // key within the same burst was an Alt combination), and the bytes of a character cut off
  // are their Latin-1 characters.
  void endOfInput();
  // Part of an escape sequence, a mouse report or a character is held; its rest is probably on
  // its way.
  bool inSequence() const;

  // The next decoded key byte.
  std::optional<std::uint8_t> next();
  bool empty() const { return out_.empty(); }
  // The number of decoded key bytes waiting.
  std::size_t waiting() const { return out_.size(); }
  // Forgets the decoded bytes (the second byte of an extended key too) and any partial sequence.
  void clear();

 private:
  // EscapeEscape: two ESCs, Alt-Esc unless a sequence follows. Mouse: the three characters of
  // an X10 mouse report ("ESC [ M" and button, column, row).
  enum class State { Ground, Escape, EscapeEscape, Csi, Ss3, Mouse };

  void emitChar(char32_t ch);
  void emitExtended(std::uint8_t scan) {
    out_.push_back(key::Extended);
    out_.push_back(scan);
  }
  // The character after an ESC, after two ESCs, and inside a CSI or SS3 sequence.
  void afterEscape(char32_t ch);
  void afterTwoEscapes(char32_t ch);
  void sequenceCharacter(char32_t ch);
  // The sequence ends with `final`: the key it is, if any.
  void finishSequence(char final);
  // An SS3 sequence without parameters that the keypad or rxvt's Ctrl+cursor keys send: its
  // key, and true; false for any other.
  bool emitKeypadKey(char final);
  // The key of the sequences' table with this final and number, with the modifiers (their
  // xterm parameter less one) that the PC has a key for.
  void emitSequenceKey(char final, int number, int mods);
  void abandonSequence();
  void takeHeldBytesAsLatin1();

  State state_ = State::Ground;
  std::string params_;     // parameter and intermediate bytes of the sequence being read
  bool overlong_ = false;  // the sequence outgrew params_; it is dropped at its end
  int mouseLeft_ = 0;      // characters of the mouse report still to come

  // The bytes of a UTF-8 character read so far, and how many it has.
  std::array<std::uint8_t, 4> held_{};
  std::size_t heldCount_ = 0;
  std::size_t heldLength_ = 0;

  struct Binding {
    int code;
    std::uint8_t scan;
  };
  std::vector<Binding> bound_;  // the named keys of this terminal

  std::deque<std::uint8_t> out_;
};

}  // namespace kv
