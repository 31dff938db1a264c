// Seeded damage to valid inputs for the robustness tests: flipped bits and bytes, cuts,
// repeats, junk, huge counts, runs of FFh or zero bytes, very long lines, and (for the record
// formats) checksums made right again so that the damage gets past the checksum test. The same
// seed gives the same inputs on every machine, so a failing iteration can be replayed.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::robust {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : state_(seed) {}

  // splitmix64: the same numbers from the same seed with every compiler and library, and cheap
  // enough in a debug build with sanitizers.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A number in [low, high].
  std::uint32_t pick(std::uint32_t low, std::uint32_t high) {
    return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
  }
  bool chance(unsigned percent) { return pick(1, 100) <= percent; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }
  char hexDigit() { return "0123456789ABCDEF"[next() % 16]; }

  // The longest line of digits that the damage puts in.
  std::uint32_t longestLine = 20000;

  // One to `most` kinds of damage. `fixChecksums`, when given, makes the record checksums of
  // the damaged text right again; it is applied after some of the damage.
  Bytes mutate(Bytes data, unsigned most = 4,
               const std::function<void(Bytes&)>& fixChecksums = nullptr) {
    const unsigned rounds = pick(1, most);
    for (unsigned r = 0; r < rounds; ++r) damage(data);
    if (fixChecksums && chance(50)) fixChecksums(data);
    return data;
  }

 private:
  std::size_t at(const Bytes& data) {
    return data.empty() ? 0 : pick(0, static_cast<std::uint32_t>(data.size() - 1));
  }

  void damage(Bytes& data) {
    switch (pick(0, 11)) {
      case 0:  // a flipped bit
        if (!data.empty()) data[at(data)] ^= static_cast<std::uint8_t>(1u << pick(0, 7));
        break;
      case 1:  // any byte
        if (!data.empty()) data[at(data)] = byte();
        break;
      case 2:  // another digit: the text stays hexadecimal
        for (unsigned n = pick(1, 8); n > 0 && !data.empty(); --n) {
          const std::size_t i = at(data);
          if (std::isxdigit(data[i])) data[i] = static_cast<std::uint8_t>(hexDigit());
        }
        break;
      case 3: {  // a stretch cut out
        if (data.empty()) break;
        const std::size_t from = at(data);
        const std::size_t n = std::min<std::size_t>(pick(1, 64), data.size() - from);
        data.erase(data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      case 4: {  // a stretch repeated
        if (data.empty()) break;
        const std::size_t from = at(data);
        const std::size_t n = std::min<std::size_t>(pick(1, 300), data.size() - from);
        const Bytes copy(data.begin() + static_cast<std::ptrdiff_t>(from),
                         data.begin() + static_cast<std::ptrdiff_t>(from + n));
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at(data)), copy.begin(), copy.end());
        break;
      }
      case 5:  // the file cut short
        data.resize(at(data));
        break;
      case 6: {  // junk
        Bytes junk(pick(1, 40));
        for (auto& b : junk) b = byte();
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at(data)), junk.begin(), junk.end());
        break;
      }
      case 7:  // a huge count or length behind a record start
        for (std::size_t i = 0; i + 3 < data.size(); ++i) {
          if ((data[i] == ':' || data[i] == 'S') && chance(30)) {
            const std::size_t c = data[i] == ':' ? i + 1 : i + 2;
            if (c + 1 < data.size()) data[c] = data[c + 1] = 'F';
            break;
          }
        }
        break;
      case 8:    // FFh everywhere in a stretch
      case 9: {  // or zero bytes
        if (data.empty()) break;
        const std::size_t from = at(data);
        const std::size_t n = std::min<std::size_t>(pick(1, 2000), data.size() - from);
        const std::uint8_t fill = chance(50) ? 0xFF : 0x00;
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(from), n, fill);
        break;
      }
      case 10: {  // a very long line of digits
        Bytes line(pick(std::min(300u, longestLine), longestLine));
        std::uint64_t digits = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
          if (i % 16 == 0) digits = next();
          line[i] = static_cast<std::uint8_t>("0123456789ABCDEF"[(digits >> (4 * (i % 16))) & 15]);
        }
        data.insert(data.begin() + static_cast<std::ptrdiff_t>(at(data)), line.begin(), line.end());
        break;
      }
      default: {  // two stretches swapped
        if (data.size() < 4) break;
        const std::size_t a = at(data);
        const std::size_t b = at(data);
        const std::size_t n = std::min<std::size_t>(
            {std::size_t{pick(1, 50)}, data.size() - std::max(a, b), a > b ? a - b : b - a});
        std::swap_ranges(data.begin() + static_cast<std::ptrdiff_t>(a),
                         data.begin() + static_cast<std::ptrdiff_t>(a + n),
                         data.begin() + static_cast<std::ptrdiff_t>(b));
        break;
      }
    }
  }

  std::uint64_t state_;
};

}  // namespace kv::robust
