// The terminal's keys as PC key bytes.
#include "platform/terminal/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#define NCURSES_NOMACROS
#include <curses.h>

#include "platform/terminal/keys.hpp"
#include "platform/utf8.hpp"

namespace kv {

namespace {

// Short names for the scan codes in the tables below.
constexpr std::uint8_t kF1 = scan::F1, kHome = scan::Home, kUp = scan::Up, kPgUp = scan::PgUp,
                       kLeft = scan::Left, kRight = scan::Right, kEnd = scan::End,
                       kDown = scan::Down, kPgDn = scan::PgDn, kIns = scan::Ins, kDel = scan::Del,
                       kCtrlLeft = scan::CtrlLeft, kCtrlRight = scan::CtrlRight,
                       kCtrlEnd = scan::CtrlEnd, kCtrlPgDn = scan::CtrlPgDn,
                       kCtrlHome = scan::CtrlHome, kCtrlPgUp = scan::CtrlPgUp;

// What a curses key code gives: the byte of an ASCII key (Enter, Backspace), or the scan code
// of an extended key.
struct CursesKey {
  int code;
  bool extended;
  std::uint8_t value;
};
constexpr std::array<CursesKey, 34> kCursesKeys{{
    {KEY_ENTER, false, key::Enter},
    {KEY_BACKSPACE, false, key::Backspace},
    {KEY_UP, true, kUp},
    {KEY_DOWN, true, kDown},
    {KEY_LEFT, true, kLeft},
    {KEY_RIGHT, true, kRight},
    {KEY_HOME, true, kHome},
    {KEY_END, true, kEnd},
    {KEY_PPAGE, true, kPgUp},
    {KEY_NPAGE, true, kPgDn},
    {KEY_IC, true, kIns},
    {KEY_DC, true, kDel},
    {KEY_F(1), true, kF1 + 0},
    {KEY_F(2), true, kF1 + 1},
    {KEY_F(3), true, kF1 + 2},
    {KEY_F(4), true, kF1 + 3},
    {KEY_F(5), true, kF1 + 4},
    {KEY_F(6), true, kF1 + 5},
    {KEY_F(7), true, kF1 + 6},
    {KEY_F(8), true, kF1 + 7},
    {KEY_F(9), true, kF1 + 8},
    {KEY_F(10), true, kF1 + 9},
    // The keypad's corners, and the names some terminals give Home and End.
    {KEY_A1, true, kHome},
    {KEY_A3, true, kPgUp},
    {KEY_C1, true, kEnd},
    {KEY_C3, true, kPgDn},
    {KEY_FIND, true, kHome},
    {KEY_SELECT, true, kEnd},
    // Shifted cursor keys are the plain ones, as on the PC.
    {KEY_SLEFT, true, kLeft},
    {KEY_SRIGHT, true, kRight},
    {KEY_SR, true, kUp},
    {KEY_SF, true, kDown},
    {KEY_SHOME, true, kHome},
    {KEY_SEND, true, kEnd},
}};

// The modified keys that curses knows only by their capability names; the key codes come
// from the terminal description at run time. 5 is Ctrl, 6 Ctrl+Shift.
struct NamedKey {
  std::string_view name;
  std::uint8_t scan;
};
constexpr std::array<NamedKey, 12> kNamedKeys{{
    {"kLFT5", kCtrlLeft},
    {"kRIT5", kCtrlRight},
    {"kHOM5", kCtrlHome},
    {"kEND5", kCtrlEnd},
    {"kPRV5", kCtrlPgUp},
    {"kNXT5", kCtrlPgDn},
    {"kLFT6", kCtrlLeft},
    {"kRIT6", kCtrlRight},
    {"kHOM6", kCtrlHome},
    {"kEND6", kCtrlEnd},
    {"kPRV6", kCtrlPgUp},
    {"kNXT6", kCtrlPgDn},
}};
constexpr std::array<std::string_view, kNamedKeys.size()> kNamedKeyNames = [] {
  std::array<std::string_view, kNamedKeys.size()> names{};
  for (std::size_t i = 0; i < kNamedKeys.size(); ++i) names[i] = kNamedKeys[i].name;
  return names;
}();

// Escape sequences the curses library may leave undecoded (a terminal description that lacks
// them): "ESC [ params final", "ESC O params final", xterm, VT220 and rxvt style. A key's
// scan code without and with Ctrl (0 where Ctrl gives nothing the program reads).
struct SequenceKey {
  char final;
  int number;  // the first parameter of a "~" sequence; 0 for the letter finals
  std::uint8_t plain;
  std::uint8_t ctrl;
};
constexpr std::array<SequenceKey, 28> kSequenceKeys{{
    {'A', 0, kUp, 0},           {'B', 0, kDown, 0},         {'C', 0, kRight, kCtrlRight},
    {'D', 0, kLeft, kCtrlLeft}, {'H', 0, kHome, kCtrlHome}, {'F', 0, kEnd, kCtrlEnd},
    {'P', 0, kF1 + 0, 0},       {'Q', 0, kF1 + 1, 0},       {'R', 0, kF1 + 2, 0},
    {'S', 0, kF1 + 3, 0},       {'~', 1, kHome, kCtrlHome}, {'~', 2, kIns, 0},
    {'~', 3, kDel, 0},          {'~', 4, kEnd, kCtrlEnd},   {'~', 5, kPgUp, kCtrlPgUp},
    {'~', 6, kPgDn, kCtrlPgDn}, {'~', 7, kHome, kCtrlHome}, {'~', 8, kEnd, kCtrlEnd},
    {'~', 11, kF1 + 0, 0},      {'~', 12, kF1 + 1, 0},      {'~', 13, kF1 + 2, 0},
    {'~', 14, kF1 + 3, 0},      {'~', 15, kF1 + 4, 0},      {'~', 17, kF1 + 5, 0},
    {'~', 18, kF1 + 6, 0},      {'~', 19, kF1 + 7, 0},      {'~', 20, kF1 + 8, 0},
    {'~', 21, kF1 + 9, 0},
}};

// Alt combinations: the terminal sends ESC and the key; the PC gives 00h and the scan code of
// the key's position, Shift or not. Each row's keys in order from the row's first scan code.
struct AltRow {
  std::string_view keys;
  std::uint8_t firstScan;
};
constexpr std::array<AltRow, 4> kAltRows{{
    {"qwertyuiop", 0x10},    // Alt-Q .. Alt-P
    {"asdfghjkl", 0x1E},     // Alt-A .. Alt-L
    {"zxcvbnm", 0x2C},       // Alt-Z .. Alt-M
    {"1234567890-=", 0x78},  // Alt-1 .. Alt-=
}};

// Alt with the keys that send a control character: the PC's scan codes of Esc, Backspace and
// Enter. Terminals send Backspace as DEL or Ctrl-H, Enter as CR or LF.
struct AltControl {
  char32_t ch;
  std::uint8_t scan;
};
constexpr std::uint8_t kAltEsc = 0x01, kAltBackspace = 0x0E, kAltEnter = 0x1C;
constexpr std::array<AltControl, 5> kAltControls{{
    {0x1B, kAltEsc},
    {0x7F, kAltBackspace},
    {0x08, kAltBackspace},
    {'\r', kAltEnter},
    {'\n', kAltEnter},
}};

std::optional<std::uint8_t> AltScan(char32_t ch) {
  for (const AltControl& k : kAltControls)
    if (k.ch == ch) return k.scan;
  if (ch >= 0x80) return std::nullopt;
  auto key = static_cast<char>(ch);
  if (key >= 'A' && key <= 'Z') key = static_cast<char>(key - 'A' + 'a');
  for (const AltRow& row : kAltRows)
    if (const auto at = row.keys.find(key); at != std::string_view::npos)
      return static_cast<std::uint8_t>(row.firstScan + at);
  return std::nullopt;
}

// The application keypad's keys ("ESC O final"), which give their characters.
constexpr std::string_view kKeypadFinals = "jklmnopqrstuvwxyX";
constexpr std::string_view kKeypadChars = "*+,-./0123456789=";

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModMeta = 8;

constexpr std::size_t kMaxParams = 16;

// The characters after "ESC [ M" in an X10 mouse report (UTF-8 encoded in the extended mode).
constexpr int kMouseReportChars = 3;

// A sequence's parameters are never negative; one with a minus sign means nothing.
std::optional<int> parseNumber(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::span<const std::string_view> KeyDecoder::namedKeys() {
  return kNamedKeyNames;
}

void KeyDecoder::bindNamedKey(std::string_view name, int code) {
  auto it = std::find_if(kNamedKeys.begin(), kNamedKeys.end(),
                         [name](const NamedKey& k) { return k.name == name; });
  if (it == kNamedKeys.end() || code <= 0) return;
  std::erase_if(bound_, [code](const Binding& b) { return b.code == code; });
  bound_.push_back({code, it->scan});
}

void KeyDecoder::feedKey(int code) {
  const auto known = std::find_if(kCursesKeys.begin(), kCursesKeys.end(),
                                  [code](const CursesKey& k) { return k.code == code; });
  if (state_ == State::Escape && known != kCursesKeys.end() && !known->extended) {
    // ESC and Enter or Backspace in one burst, the key decoded by the library: Alt with it.
    abandonSequence();
    if (const auto scan = AltScan(known->value)) emitExtended(*scan);
    return;
  }
  if (state_ != State::Ground) endOfInput();
  if (known != kCursesKeys.end()) {
    if (known->extended)
      emitExtended(known->value);
    else
      out_.push_back(known->value);
    return;
  }
  for (const Binding& b : bound_) {
    if (b.code == code) {
      emitExtended(b.scan);
      return;
    }
  }
  // Anything else (KEY_RESIZE, the mouse, F11 and up, ...) means nothing to the program.
}

void KeyDecoder::feedByte(std::uint8_t byte) {
  if (heldCount_ > 0) {
    if (Utf8Follows(*Utf8LeadOf(held_[0]), heldCount_, byte)) {
      held_[heldCount_++] = byte;
      if (heldCount_ < heldLength_) return;
      heldCount_ = 0;
      feedChar(Utf8Code(held_.data(), heldLength_));
      return;
    }
    takeHeldBytesAsLatin1();
  }
  if (const Utf8Lead* lead = Utf8LeadOf(byte)) {
    held_[0] = byte;
    heldCount_ = 1;
    heldLength_ = lead->length;
    return;
  }
  // ASCII, or a byte that cannot begin a character: its Latin-1 character, whose code is the
  // byte.
  feedChar(byte);
}

void KeyDecoder::takeHeldBytesAsLatin1() {
  const std::size_t count = heldCount_;
  heldCount_ = 0;
  for (std::size_t i = 0; i < count; ++i) feedChar(held_[i]);
}

void KeyDecoder::feedChar(char32_t ch) {
  switch (state_) {
    case State::Mouse:
      // Button, column and row are any characters; none of them is a key.
      if (--mouseLeft_ <= 0) state_ = State::Ground;
      return;
    case State::Ground:
      if (ch == 0x1B)
        state_ = State::Escape;
      else
        emitChar(ch);
      return;
    case State::Escape:
      afterEscape(ch);
      return;
    case State::EscapeEscape:
      afterTwoEscapes(ch);
      return;
    case State::Csi:
    case State::Ss3:
      sequenceCharacter(ch);
      return;
  }
}

void KeyDecoder::afterEscape(char32_t ch) {
  if (ch == '[' || ch == 'O') {
    state_ = ch == '[' ? State::Csi : State::Ss3;
    params_.clear();
    overlong_ = false;
    return;
  }
  if (ch == 0x1B) {
    state_ = State::EscapeEscape;
    return;
  }
  state_ = State::Ground;
  // ESC and a key in one burst: an Alt combination. The ones the PC has a scan code for
  // (letters, digits, Enter, Backspace) become that extended key; the other printable ones
  // mean nothing to the program.
  if (const auto scan = AltScan(ch)) {
    emitExtended(*scan);
    return;
  }
  if (ch >= 0x20 && ch <= 0x7E) return;
  // ESC and another control key or a non-ASCII character: the Esc key, then that key on its
  // own.
  out_.push_back(key::Esc);
  feedChar(ch);
}

void KeyDecoder::afterTwoEscapes(char32_t ch) {
  // rxvt sends Alt with a cursor key as ESC and the key's sequence: the Esc key and the cursor
  // key, as when the library decodes the sequence. Anything else follows Alt-Esc.
  if (ch == '[' || ch == 'O') {
    out_.push_back(key::Esc);
    state_ = State::Escape;
    feedChar(ch);
    return;
  }
  state_ = State::Ground;
  emitExtended(kAltEsc);
  feedChar(ch);
}

void KeyDecoder::sequenceCharacter(char32_t ch) {
  if (ch >= 0x20 && ch <= 0x3F) {
    if (params_.size() < kMaxParams)
      params_.push_back(static_cast<char>(ch));
    else
      overlong_ = true;
    return;
  }
  if (ch >= 0x40 && ch <= 0x7E) {
    finishSequence(static_cast<char>(ch));
    return;
  }
  // A control or non-ASCII character cannot be part of a sequence: the sequence is broken off
  // and dropped, and the character counts on its own.
  abandonSequence();
  feedChar(ch);
}

void KeyDecoder::endOfInput() {
  takeHeldBytesAsLatin1();
  switch (state_) {
    case State::Ground:
    case State::Mouse:  // a report cut off: what is missing of it never comes as a key
      break;
    case State::Escape:
      out_.push_back(key::Esc);
      break;
    case State::EscapeEscape:
      emitExtended(kAltEsc);
      break;
    case State::Csi:
    case State::Ss3:
      // "ESC O" and nothing more is Alt-O ("ESC [" alone, Alt-[, means nothing); a longer
      // fragment is the broken-off start of a sequence and is dropped.
      if (state_ == State::Ss3 && params_.empty() && !overlong_) {
        if (const auto scan = AltScan('o')) emitExtended(*scan);
      }
      break;
  }
  abandonSequence();
}

bool KeyDecoder::inSequence() const {
  return state_ == State::Csi || state_ == State::Ss3 || state_ == State::Mouse || heldCount_ > 0;
}

std::optional<std::uint8_t> KeyDecoder::next() {
  if (out_.empty()) return std::nullopt;
  const std::uint8_t byte = out_.front();
  out_.pop_front();
  return byte;
}

void KeyDecoder::clear() {
  out_.clear();
  heldCount_ = 0;
  abandonSequence();
}

void KeyDecoder::emitChar(char32_t ch) {
  if (ch == '\r' || ch == '\n') {
    out_.push_back(key::Enter);
  } else if (ch == 0x7F || ch == 0x08) {
    out_.push_back(key::Backspace);
  } else if (ch >= 0x01 && ch <= 0x7E) {
    out_.push_back(static_cast<std::uint8_t>(ch));
  }
  // 00h (it would read as the start of an extended key) and non-ASCII are dropped.
}

void KeyDecoder::abandonSequence() {
  state_ = State::Ground;
  params_.clear();
  overlong_ = false;
  mouseLeft_ = 0;
}

void KeyDecoder::finishSequence(char final) {
  const bool ss3 = state_ == State::Ss3;
  const std::string params = params_;
  const bool overlong = overlong_;
  abandonSequence();
  if (overlong) return;
  if (!ss3 && final == 'M') {
    // Mouse reports, left on by another program: X10 ("ESC [ M" and three characters, UTF-8
    // encoded in the extended mode) and urxvt ("ESC [ button ; column ; row M"); SGR reports
    // ("ESC [ < ...") have a parameter that is no number and fall through to nothing below.
    if (params.empty()) {
      state_ = State::Mouse;
      mouseLeft_ = kMouseReportChars;
    }
    return;
  }

  // "n;m": a number and the modifier; a letter final may carry the modifier alone ("ESC [5D").
  std::string_view first = params;
  std::string_view second;
  if (auto semi = first.find(';'); semi != std::string_view::npos) {
    second = first.substr(semi + 1);
    first = first.substr(0, semi);
  }
  auto number = first.empty() ? std::optional<int>{0} : parseNumber(first);
  auto modifier = second.empty() ? std::optional<int>{1} : parseNumber(second);
  if (!number || !modifier) return;
  int mods = *modifier - 1;

  int key = 0;
  char lookup = final;
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    if (ss3) return;
    key = *number;
    // rxvt marks Ctrl with "^", Shift with "$" and both with "@".
    if (final == '^') mods |= kModCtrl;
    if (final == '@') mods |= kModCtrl | kModShift;
    lookup = '~';
  } else {
    if (second.empty() && *number > 1) mods = *number - 1;
    if (ss3 && params.empty() && emitKeypadKey(final)) return;
  }
  emitSequenceKey(lookup, key, mods);
}

bool KeyDecoder::emitKeypadKey(char final) {
  if (final == 'M') {
    out_.push_back(key::Enter);  // keypad Enter
    return true;
  }
  if (auto pos = kKeypadFinals.find(final); pos != std::string_view::npos) {
    out_.push_back(static_cast<std::uint8_t>(kKeypadChars[pos]));
    return true;
  }
  // rxvt's Ctrl+cursor keys.
  if (final == 'd' || final == 'c') {
    emitExtended(final == 'd' ? kCtrlLeft : kCtrlRight);
    return true;
  }
  return false;
}

void KeyDecoder::emitSequenceKey(char final, int number, int mods) {
  if (mods < 0 || (mods & (kModAlt | kModMeta))) return;  // Alt combinations mean nothing here
  for (const SequenceKey& k : kSequenceKeys) {
    if (k.final != final || k.number != number) continue;
    const bool functionKey = k.plain >= kF1 && k.plain <= kF1 + 9;
    if (functionKey && mods != 0) return;  // Shift-F1 and friends are other keys on the PC
    const std::uint8_t scan = (mods & kModCtrl) ? k.ctrl : k.plain;
    if (scan != 0) emitExtended(scan);
    return;
  }
}

}  // namespace kv
