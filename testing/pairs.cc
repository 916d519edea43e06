// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "testing/pairs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace verto::test_support {
namespace {

// Builds pairs of byte buffers, an old file and a new one, by synthesis from seeded generators or
// by reading directories on the disk. Small generators make random, program-like or text-like
// bytes of an exact size, and an editing step derives a new file from an old one using fresh
// material of the same kind. They all draw from the generator passed by reference, so adding,
// removing or reordering one draw changes every later byte made from that seed.
constexpr std::size_t kSize = 256 * 1024;
constexpr std::size_t kSmallSize = 65535;

using Rng = std::mt19937;

std::size_t Uniform(Rng& rng, std::size_t lo, std::size_t hi) {  // lo..hi inclusive
  // The standard fixes the output of the engine but not how this distribution maps it, so another
  // standard library may give other bytes for the same seed.
  return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
}

Bytes RandomBytes(Rng& rng, std::size_t size) {
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

void Put32(Bytes& out, std::uint32_t v) {
  // Lowest byte first: 0x00401010 is stored as 10 10 40 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Something like a program file: machine code with a skewed byte
// distribution, zero padding, tables of increasing 32-bit addresses and
// strings.
Bytes BinaryLike(Rng& rng, std::size_t size) {
  static const std::uint8_t kCommon[] = {0x00, 0x48, 0x89, 0x8B, 0xE8, 0x0F, 0xFF, 0x83,
                                         0x24, 0x44, 0x85, 0xC0, 0x74, 0x75, 0x01, 0x45};
  static const char* const kWords[] = {"error", "file", "open", "read", "write", "size",
                                       "name",  "init", "free", "copy", "main",  "data"};
  Bytes out;
  // Carried on from table to table within one call, so later tables continue at higher addresses;
  // every call starts here again.
  std::uint32_t address = 0x401000;
  while (out.size() < size) {
    // Of ten equal draws two give zeros, one a table, one strings and six code; these are shares
    // of the pieces, not of the bytes.
    switch (Uniform(rng, 0, 9)) {
      case 0:
      case 1:
        out.insert(out.end(), Uniform(rng, 8, 600), 0);
        break;
      case 2:
        for (std::size_t n = Uniform(rng, 4, 64); n > 0; --n) {
          address += static_cast<std::uint32_t>(Uniform(rng, 4, 96));
          Put32(out, address);
        }
        break;
      case 3:
        for (std::size_t n = Uniform(rng, 1, 8); n > 0; --n) {
          const std::string w =
              std::string(kWords[Uniform(rng, 0, 11)]) + "_" + kWords[Uniform(rng, 0, 11)];
          out.insert(out.end(), w.begin(), w.end());
          out.push_back(0);
        }
        break;
      default:
        for (std::size_t n = Uniform(rng, 16, 400); n > 0; --n) {
          // One byte in three is uniform, the rest come from the 16 common values, so each common
          // value has a chance of about 4.3% and any other about 0.13%.
          out.push_back(Uniform(rng, 0, 2) == 0 ? static_cast<std::uint8_t>(rng())
                                                : kCommon[Uniform(rng, 0, 15)]);
        }
    }
  }
  // The last piece usually runs past size and is cut, possibly inside an address or a string.
  out.resize(size);
  return out;
}

// Prose from a vocabulary of made-up words with a skewed frequency, in
// lines of varying length.
std::vector<std::string> Vocabulary(Rng& rng) {
  static const char* const kSyllables[] = {"ka",  "lo", "mi", "ne", "ru",  "ta", "shi", "ven",
                                           "dor", "el", "an", "is", "tor", "be", "qua", "sel"};
  std::vector<std::string> vocabulary;
  // Duplicates are kept: about 750 of the draws have one syllable, and there are only 16 such
  // words.
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (std::size_t n = Uniform(rng, 1, 4); n > 0; --n) w += kSyllables[Uniform(rng, 0, 15)];
    vocabulary.push_back(w);
  }
  return vocabulary;
}

Bytes TextLike(Rng& rng, std::size_t size, const std::vector<std::string>& vocabulary) {
  // Low ranks dominate: the mean rank is 99, and the first 69 words take about half of all draws.
  std::geometric_distribution<std::size_t> rank(0.01);
  Bytes out;
  std::size_t column = 0;
  while (out.size() < size) {
    // The rank has no upper bound, so it is clamped to the last word; the vocabulary must not be
    // empty, or size() - 1 would wrap.
    std::string w = vocabulary[std::min<std::size_t>(rank(rng), vocabulary.size() - 1)];
    if (Uniform(rng, 0, 12) == 0) w += Uniform(rng, 0, 1) ? "," : ".";
    out.insert(out.end(), w.begin(), w.end());
    column += w.size() + 1;
    // The limit is drawn anew after each word: a column up to 50 never breaks the line, one above
    // 78 always does.
    if (column > Uniform(rng, 50, 78)) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

Bytes TextLike(Rng& rng, std::size_t size) {
  const std::vector<std::string> vocabulary = Vocabulary(rng);
  return TextLike(rng, size, vocabulary);
}

// An edited version of base: replaced, inserted and deleted stretches,
// moved blocks.
Bytes Edited(Rng& rng, const Bytes& base, int edits, const Bytes& inserts) {
  Bytes out = base;
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = Uniform(rng, 0, out.size() - 1);
    // Clipped to the end of the buffer: with 1000 bytes, at 950 and a draw of 120, n is 50.
    const std::size_t n = std::min(Uniform(rng, 1, 200), out.size() - at);
    const std::size_t from = Uniform(rng, 0, inserts.size() - n);
    const auto piece = inserts.begin() + static_cast<std::ptrdiff_t>(from);
    const auto where = out.begin() + static_cast<std::ptrdiff_t>(at);
    switch (Uniform(rng, 0, 3)) {
      case 0:
        std::copy(piece, piece + static_cast<std::ptrdiff_t>(n), where);
        break;
      case 1:
        out.insert(where, piece, piece + static_cast<std::ptrdiff_t>(n));
        break;
      case 2:
        out.erase(where, where + static_cast<std::ptrdiff_t>(n));
        break;
      default: {  // move up to 8 KiB elsewhere
        const std::size_t m = std::min(Uniform(rng, 256, 8192), out.size() - at);
        // Copied out first, because the erase shifts the following bytes over it.
        const Bytes block(where, where + static_cast<std::ptrdiff_t>(m));
        out.erase(where, where + static_cast<std::ptrdiff_t>(m));
        // Drawn after the erase, so it is a position in the shortened buffer; its size is allowed
        // and means appending.
        const std::size_t to = Uniform(rng, 0, out.size());
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(to), block.begin(), block.end());
      }
    }
  }
  return out;
}

}  // namespace

// Each block seeds a generator of its own, so one pair can change without altering the bytes of
// the others.
std::vector<Pair> MakePairs() {
  std::vector<Pair> pairs;
  {
    Rng rng(1);
    Bytes old_file = RandomBytes(rng, kSize);
    Bytes new_file = RandomBytes(rng, kSize);
    pairs.push_back({"random", "256 KiB of random bytes, and another 256 KiB", std::move(old_file),
                     std::move(new_file)});
  }
  {
    Rng rng(2);
    Bytes old_file = BinaryLike(rng, kSize);
    Bytes new_file = Edited(rng, old_file, 300, BinaryLike(rng, 65536));
    pairs.push_back({"binary", "256 KiB program-like file with zero runs, and 300 edits of it",
                     std::move(old_file), std::move(new_file)});
  }
  {
    Rng rng(3);
    Bytes old_file = TextLike(rng, kSize);
    // This call draws a second vocabulary, so inserted prose mostly uses other words than the old
    // file.
    Bytes new_file = Edited(rng, old_file, 300, TextLike(rng, 65536));
    pairs.push_back({"text", "256 KiB of prose, and 300 edits of it", std::move(old_file),
                     std::move(new_file)});
  }
  {
    Rng rng(4);
    Bytes new_file = BinaryLike(rng, kSize);
    pairs.push_back({"zero-old", "256 KiB of zero bytes, and a program-like file", Bytes(kSize, 0),
                     std::move(new_file)});
  }
  {
    Rng rng(5);
    Bytes old_file = BinaryLike(rng, kSmallSize);
    Bytes new_file = Edited(rng, old_file, 100, BinaryLike(rng, 16384));
    // The edits change the length, so the result is cut or padded with zeros to the exact size.
    new_file.resize(kSmallSize, 0);
    pairs.push_back({"small", "65,535-byte program-like file, and 100 edits (small layout)",
                     std::move(old_file), std::move(new_file)});
  }
  return pairs;
}

std::vector<Pair> ReadPairs(const std::string& dir) {
  namespace fs = std::filesystem;
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::vector<Pair> pairs;
  std::error_code error;
  // With the error code, a directory that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const fs::path sub = entry.path();
    if (!fs::exists(sub / "OLD.BIN") || !fs::exists(sub / "NEW.BIN")) continue;
    // A file that cannot be opened reads as empty, so a missing WHAT leaves the description blank.
    const Bytes what = read(sub / "WHAT");
    std::string line(what.begin(), what.end());
    line = line.substr(0, line.find('\n'));
    pairs.push_back({sub.filename().string(), line, read(sub / "OLD.BIN"), read(sub / "NEW.BIN")});
  }
  // Directory iteration has no specified order.
  std::sort(pairs.begin(), pairs.end(),
            [](const Pair& a, const Pair& b) { return a.name < b.name; });
  return pairs;
}

Pair MakeLongPair() {
  constexpr std::size_t kLongSize = std::size_t{120} << 20;
  constexpr std::size_t kPiece = 64 * 1024;
  Rng rng(6);
  // Shared by all text pieces, so the same words recur across the whole file.
  const std::vector<std::string> vocabulary = Vocabulary(rng);
  Bytes new_file = BinaryLike(rng, kSize);
  new_file.reserve(kLongSize);
  const Bytes old_file(new_file.begin(), new_file.end());
  while (new_file.size() < kLongSize) {
    Bytes piece;
    switch (Uniform(rng, 0, 9)) {
      case 0:
      case 1:
        piece = BinaryLike(rng, kPiece);
        break;
      case 2:
        piece = TextLike(rng, kPiece, vocabulary);
        break;
      case 3: {
        // At most 196608, so that a whole piece fits inside the old file.
        const std::size_t at = Uniform(rng, 0, kSize - kPiece);
        const Bytes base(old_file.begin() + static_cast<std::ptrdiff_t>(at),
                         old_file.begin() + static_cast<std::ptrdiff_t>(at + kPiece));
        // Edits change the length, so the pieces after this one need not start at a multiple of 64
        // KiB.
        piece = Edited(rng, base, 40, BinaryLike(rng, 4096));
        break;
      }
      default:
        piece = RandomBytes(rng, kPiece);
    }
    new_file.insert(new_file.end(), piece.begin(), piece.end());
  }
  new_file.resize(kLongSize);
  return {"long",
          "120 MiB: program-like, text-like, random and edited old pieces; old its first 256 KiB",
          old_file, std::move(new_file)};
}

}  // namespace verto::test_support
