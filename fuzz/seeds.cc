// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "fuzz/seeds.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "files/fake_dos.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "shell/program.h"
#include "testing/drawn_params.h"

namespace verto::fuzz {
namespace {

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Text-like bytes that repeat enough for copy tokens.
Bytes Words(std::size_t size, std::uint32_t seed) {
  static constexpr std::string_view kWords[] = {"alpha ",   "beta ", "gamma ", "delta\r\n",
                                                "epsilon ", "zeta ", "eta ",   "theta\r\n"};
  Bytes out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const std::string_view word = kWords[(seed >> 16) % 8];
    out.insert(out.end(), word.begin(), word.end());
    if ((seed >> 8) % 13 == 0) out.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  out.resize(size);
  return out;
}

// The new version: a few stretches replaced, one moved, bytes added.
Bytes Edited(const Bytes& old, std::uint32_t seed) {
  Bytes out = old;
  for (std::size_t at = 0; at + 64 < out.size(); at += out.size() / 7 + 1) {
    for (std::size_t i = 0; i < 16; ++i) out[at + i] = static_cast<std::uint8_t>(seed + i);
  }
  if (old.size() > 1000) out.insert(out.begin() + 100, old.end() - 500, old.end());
  out.push_back('!');
  return out;
}

Bytes Create(const Bytes& old_file, const Bytes& new_file) {
  files::FakeDos dos;
  dos.PutFile("/work/OLD.ORG", old_file);
  dos.PutFile("/work/NEW.COM", new_file);
  if (shell::RunProgram("c OLD.ORG NEW.COM", dos) != 0) {
    throw std::runtime_error("Create failed on a seed pair");
  }
  return *dos.GetFile("/work/NEW.VTX");
}

// The same difference file in the older header layout ("-lz6-": the new
// file's attributes at offset 19, the CRCs and old size after the name, no
// attribute block). Only a large-layout file can be so written.
Bytes OlderLayout(const Bytes& vtx) {
  const std::size_t n = vtx[21];
  const std::size_t k = 22 + n;
  const std::size_t m = vtx[k + 9];
  const std::size_t attributes_at = 2 + vtx[0];
  const std::size_t stream_at = attributes_at + 3;
  Bytes out(vtx.begin(), vtx.begin() + k);
  out[3] = 'l';
  out[4] = 'z';
  out[19] = vtx[attributes_at + 1];
  out[20] = vtx[attributes_at + 2];
  out.push_back(vtx[19]);  // New-file CRC.
  out.push_back(vtx[20]);
  out.insert(out.end(), vtx.begin() + k, vtx.begin() + k + 6);           // Old CRC and size.
  out.insert(out.end(), vtx.begin() + k + 9, vtx.begin() + k + 10 + m);  // Old name.
  out[0] = static_cast<std::uint8_t>(out.size() - 2);
  std::uint8_t sum = 0;
  for (std::size_t i = 2; i < out.size(); ++i) sum += out[i];
  out[1] = sum;
  out.insert(out.end(), vtx.begin() + stream_at, vtx.end());
  return out;
}

void Put24(Bytes& out, std::size_t value) {
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<SeedPair> SeedPairs() {
  std::vector<SeedPair> pairs;
  auto add = [&](std::string name, Bytes old_file, Bytes new_file) {
    Bytes vtx = Create(old_file, new_file);
    pairs.push_back({std::move(name), std::move(old_file), std::move(new_file), std::move(vtx)});
  };
  const Bytes fox_old = ToBytes("The quick brown fox jumps over the lazy dog");
  const Bytes fox_new = ToBytes("The lazy dog jumps over the quick brown fox!");
  add("fox", fox_old, fox_new);
  const Bytes text = Words(3000, 7);
  add("small", text, Edited(text, 1));
  const Bytes long_text = Words(70000, 11);
  add("large", long_text, Edited(long_text, 2));
  add("empty-new", fox_old, {});
  add("empty-old", {}, fox_new);
  add("empty-both", {}, {});

  const SeedPair& large = pairs[2];
  pairs.push_back({"large-older", large.old_file, large.new_file, OlderLayout(large.vtx)});
  Bytes lead = {0x1A, 5, 0, 'l', 'e', 'a', 'd', '!'};
  lead.insert(lead.end(), pairs[0].vtx.begin(), pairs[0].vtx.end());
  pairs.push_back({"fox-lead", pairs[0].old_file, pairs[0].new_file, lead});
  return pairs;
}

std::vector<Seed> HeaderSeeds(const std::vector<SeedPair>& pairs) {
  std::vector<Seed> seeds;
  for (const SeedPair& pair : pairs) seeds.push_back({pair.name, pair.vtx});
  return seeds;
}

std::vector<Seed> DecoderSeeds(const std::vector<SeedPair>& pairs) {
  std::vector<Seed> seeds;
  for (const SeedPair& pair : pairs) {
    std::size_t start = format::ProbeHeader(pair.vtx) ? 0 : format::SkipLeadBlock(pair.vtx);
    const format::HeaderVerdict verdict =
        format::InterpretHeader(std::span(pair.vtx).subspan(start));
    if (verdict.error) throw std::runtime_error("a seed difference file is refused");
    const std::size_t stream_at = start + verdict.stream_offset;
    const std::size_t image = std::min<std::size_t>(pair.old_file.size(), 262144);
    Bytes data = {static_cast<std::uint8_t>(format::DecodingLayout(verdict.info.position_bits) ==
                                                    format::TokenLayout::kSmall
                                                ? 0
                                                : 1),
                  0, 0, 0, 0};
    Put24(data, image);
    data.insert(data.end(), pair.old_file.begin(), pair.old_file.begin() + image);
    data.insert(data.end(), pair.vtx.begin() + stream_at,
                pair.vtx.begin() + stream_at + verdict.info.packed_size);
    seeds.push_back({pair.name, std::move(data)});
  }
  return seeds;
}

std::vector<Seed> ExtractSeeds(const std::vector<SeedPair>& pairs) {
  // The option byte: see the input layout of FuzzExtract.
  static constexpr std::uint8_t kOptions[] = {
      0x40,  // x IN, the old file under its stored name.
      0x82,  // x IN, in place: the old file under the new name, Y at the prompt.
      0x10,  // x IN.VTX OLD.BIN.
      0x26,  // x IN.VTX OLD.BIN NEW.BIN, NEW.BIN there, Y.
      0x47,  // t IN, the new name taken, Y.
  };
  std::vector<Seed> seeds;
  for (const SeedPair& pair : pairs) {
    for (std::uint8_t options : kOptions) {
      Bytes data = {options, 0};  // No break.
      Put24(data, pair.old_file.size());
      data.insert(data.end(), pair.old_file.begin(), pair.old_file.end());
      data.insert(data.end(), pair.vtx.begin(), pair.vtx.end());
      seeds.push_back({pair.name + "-" + std::to_string(options), std::move(data)});
    }
  }
  return seeds;
}

std::vector<Seed> RoundTripSeeds(const std::vector<SeedPair>& pairs) {
  // The option byte: see the input layout of FuzzRoundTrip.
  static constexpr std::uint8_t kOptions[] = {
      0x00,  // As they are.
      0x05,  // The old file grown to the large layout, the new file read-only.
      0x02,  // The new file grown to the large layout.
  };
  constexpr std::size_t kMaxPart = 16384;
  std::vector<Seed> seeds;
  std::set<std::pair<Bytes, Bytes>> seen;  // Some pairs differ only in the difference file's form.
  for (const SeedPair& pair : pairs) {
    if (!seen.insert({pair.old_file, pair.new_file}).second) continue;
    const std::size_t old_size = std::min(pair.old_file.size(), kMaxPart);
    const std::size_t new_size = std::min(pair.new_file.size(), kMaxPart);
    for (std::uint8_t options : kOptions) {
      Bytes data = {options, static_cast<std::uint8_t>(old_size),
                    static_cast<std::uint8_t>(old_size >> 8)};
      data.insert(data.end(), pair.old_file.begin(), pair.old_file.begin() + old_size);
      data.insert(data.end(), pair.new_file.begin(), pair.new_file.begin() + new_size);
      seeds.push_back({pair.name + "-" + std::to_string(options), std::move(data)});
    }
  }
  return seeds;
}

std::vector<Seed> LibrarySeeds(const std::vector<SeedPair>& pairs) {
  // The option byte: see the input layout of FuzzLibrary.
  std::vector<Seed> seeds;
  for (const SeedPair& pair : pairs) {
    for (const std::uint8_t options : {std::uint8_t{0x00}, std::uint8_t{0x03}}) {
      Bytes data = {options};
      Put24(data, pair.old_file.size());
      data.insert(data.end(), pair.old_file.begin(), pair.old_file.end());
      data.insert(data.end(), pair.vtx.begin(), pair.vtx.end());
      seeds.push_back({pair.name + "-" + std::to_string(options), std::move(data)});
    }
  }
  return seeds;
}

std::vector<Seed> SearchSeeds() {
  // The search fuzzer's layout: flags; a grown size (3 bytes); the length of
  // the old bytes (2 bytes); with flag 0x80 a choice for each parameter of
  // the search; the old bytes; the new file.
  auto input = [](std::uint8_t flags, std::uint32_t grown, const Bytes& old_bytes,
                  const Bytes& new_file, const Bytes& choices = {}) {
    Bytes out = {flags,
                 static_cast<std::uint8_t>(grown >> 16),
                 static_cast<std::uint8_t>(grown >> 8),
                 static_cast<std::uint8_t>(grown),
                 static_cast<std::uint8_t>(old_bytes.size() >> 8),
                 static_cast<std::uint8_t>(old_bytes.size())};
    out.insert(out.end(), choices.begin(), choices.end());
    out.insert(out.end(), old_bytes.begin(), old_bytes.end());
    out.insert(out.end(), new_file.begin(), new_file.end());
    return out;
  };
  const Bytes text = Words(2000, 5);
  Bytes runs;
  for (std::uint32_t i = 0; runs.size() < 1500; ++i) {
    runs.insert(runs.end(), 30 + (i * 37) % 200, 0);
    runs.push_back(static_cast<std::uint8_t>(1 + i % 3));
  }
  const Bytes unit = Words(700, 9);
  // A piece of a new file: the literal search the fuzzer compares against
  // scans the whole grown old file at every position, so new files stay short.
  auto piece = [](const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
  };
  // Parameter sets: every first value (the smallest, as a rule), every
  // last (the largest), and a mix.
  const Bytes firsts(test_support::kDrawnParameters, 0);
  const Bytes lasts(test_support::kDrawnParameters, 3);
  Bytes mixed(test_support::kDrawnParameters);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 7 % 5);
  // Large and small layouts; old files grown from a unit to cross blocks and
  // to fill buckets (marked every 97th byte, or purely periodic); the
  // default limits, no sorting, no revisits and a tiny budget; drawn
  // parameter sets.
  return {
      {"text-small", input(0x04, 0, text, Edited(text, 3))},
      {"text-large", input(0x05, 0, text, Edited(text, 4))},
      {"text-never-sort", input(0x07, 40000, text, piece(Edited(text, 5), 400))},
      {"runs-grown", input(0x0D, 20000, runs, piece(Edited(runs, 6), 200))},
      {"unit-grown-marked", input(0x0D, 3 * 32768 + 7, unit, piece(Edited(unit, 7), 300))},
      {"unit-grown-periodic", input(0x05, 40000, unit, piece(Edited(unit, 8), 400))},
      {"text-no-revisits", input(0x45, 40000, text, piece(Edited(text, 9), 400))},
      {"text-tiny-budget", input(0x25, 40000, text, piece(Edited(text, 10), 400))},
      {"text-params-first", input(0x85, 40000, text, piece(Edited(text, 11), 400), firsts)},
      {"runs-params-last", input(0x8D, 20000, runs, piece(Edited(runs, 12), 200), lasts)},
      {"unit-params-mixed", input(0x84, 0, unit, Edited(unit, 13), mixed)},
      {"unit-grown-params-mixed", input(0x85, 40000, unit, piece(Edited(unit, 14), 400), mixed)},
  };
}

std::vector<Seed> CommandLineSeeds() {
  static constexpr std::string_view kTails[] = {
      "c a.org a.com",
      "x a",
      "a",
      "t a.vtx a.org a.com",
      "h",
      "q",
      "c a a.com",
      "c d:\\x\\diff a.org a.com",
      "c diff.dat a.org a.com",
      "x a b c d e",
      "c \x81\x5c\x81\x61.org a.com",
      "  x\ta.vtx\x01a.org",
  };
  std::vector<Seed> seeds;
  int i = 0;
  for (std::string_view tail : kTails)
    seeds.push_back({"tail-" + std::to_string(i++), ToBytes(tail)});
  return seeds;
}

}  // namespace verto::fuzz
