// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Generators of old and new files for the tests of the match search, from
// a seeded random engine: random bytes, repeats, text and program-like
// files, and edited copies.

#ifndef VERTO_TESTING_GENERATORS_H_
#define VERTO_TESTING_GENERATORS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace verto::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Random(std::mt19937& rng, std::size_t size, int alphabet = 256) {
  std::uniform_int_distribution<int> byte(0, alphabet - 1);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(rng));
  return out;
}

inline Bytes Repeated(const std::string& pattern, std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
  return out;
}

// Words from a small vocabulary: text with many equal repeats.
inline Bytes TextLike(std::mt19937& rng, std::size_t size) {
  static const char* const kWords[] = {"the ",   "match ", "search ", "of ",   "old ", "file ",
                                       "new ",   "block ", "copy ",   "a ",    "to ",  "and ",
                                       "bytes ", "\n",     "length ", "token "};
  std::uniform_int_distribution<int> word(0, 15);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[word(rng)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

// Binary-like: zero runs, small counters and random stretches.
inline Bytes BinaryLike(std::mt19937& rng, std::size_t size) {
  Bytes out;
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<int> run(1, 300);
  while (out.size() < size) {
    const int n = run(rng);
    switch (kind(rng)) {
      case 0:
        out.insert(out.end(), n, 0);
        break;
      case 1:
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(i & 0x0F));
        break;
      default: {
        const Bytes r = Random(rng, n);
        out.insert(out.end(), r.begin(), r.end());
      }
    }
  }
  out.resize(size);
  return out;
}

// A copy of base with replaced bytes, inserts, deletes and moved stretches.
inline Bytes Mutated(std::mt19937& rng, const Bytes& base, int edits) {
  Bytes out = base;
  for (int e = 0; e < edits && !out.empty(); ++e) {
    std::uniform_int_distribution<std::size_t> at(0, out.size() - 1);
    std::uniform_int_distribution<int> len(1, 64);
    const std::size_t p = at(rng);
    const std::size_t n = std::min<std::size_t>(len(rng), out.size() - p);
    switch (rng() % 4) {
      case 0:
        for (std::size_t i = 0; i < n; ++i)
          out[p + i] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        break;
      case 1: {
        const Bytes r = Random(rng, n);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(p), r.begin(), r.end());
        break;
      }
      case 2:
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(p),
                  out.begin() + static_cast<std::ptrdiff_t>(p + n));
        break;
      default: {  // move a stretch of up to 4,096 bytes elsewhere
        const std::size_t m = std::min<std::size_t>(1 + rng() % 4096, out.size() - p);
        Bytes piece(out.begin() + static_cast<std::ptrdiff_t>(p),
                    out.begin() + static_cast<std::ptrdiff_t>(p + m));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(p),
                  out.begin() + static_cast<std::ptrdiff_t>(p + m));
        const std::size_t to = out.empty() ? 0 : at(rng) % (out.size() + 1);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
      }
    }
  }
  return out;
}

}  // namespace verto::test_support

#endif  // VERTO_TESTING_GENERATORS_H_
