// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The match search alone, in memory, on one pair of files:
//
//   search_bench OLD NEW [ROUNDS]
//
// Each round builds a fresh indexed finder over OLD's first 262,144 bytes
// and asks it for the tokens of NEW as Create's large pass does (the
// literals the filter proves first, then a search), timing the index build
// and the queries apart. Prints the medians over the rounds, the token and
// copy counts and a hash of the tokens, the same for every version that
// gives the same output.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "search/indexed_finder.h"
#include "search/match_finder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace verto::search;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OLD NEW [ROUNDS]\n", argv[0]);
    return 2;
  }
  Bytes old_file = ReadFile(argv[1]);
  const Bytes new_file = ReadFile(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  if (old_file.size() > 262144) old_file.resize(262144);
  const auto old_size = static_cast<std::uint32_t>(old_file.size());
  const auto size = static_cast<std::uint32_t>(new_file.size());
  const std::uint32_t full_blocks = old_size / 32768;
  const std::uint32_t last = old_size % 32768;
  std::vector<double> build_ms;
  std::vector<double> query_ms;
  std::vector<double> total_ms;
  std::uint64_t tokens = 0;
  std::uint64_t copies = 0;
  std::uint64_t hash = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    const auto finder = MakeIndexedFinder(old_file);
    const auto built = Clock::now();
    tokens = copies = 0;
    hash = 14695981039346656037ull;
    std::uint32_t limit = std::min<std::uint32_t>(old_size, 16387);
    Match match;
    std::uint64_t pending = 0;  // literals since the last copy
    const std::span<const std::uint8_t> all(new_file);
    for (std::uint32_t pos = 0; pos < size;) {
      limit = std::min(limit, size - pos);
      const std::uint32_t literals =
          limit > 3 ? finder->CountCertainLiterals(all.subspan(pos), size - pos - limit + 1) : 0;
      if (literals > 0) {
        tokens += literals;
        pending += literals;
        pos += literals;
        continue;
      }
      finder->SearchLarge(all.subspan(pos), limit, full_blocks, last, match);
      ++tokens;
      if (match.length > 1) {
        ++copies;
        hash = (hash ^ pending) * 1099511628211ull;
        hash = (hash ^ (std::uint64_t{match.position} << 32 | match.length)) * 1099511628211ull;
        pending = 0;
      } else {
        ++pending;
      }
      pos += match.length;
    }
    hash = (hash ^ pending) * 1099511628211ull;
    const auto done = Clock::now();
    if (r == 0 && std::getenv("SEARCH_COUNTERS") != nullptr) {
      if (const auto* indexed = dynamic_cast<const IndexedFinder*>(finder.get())) {
        const SearchCounters& c = indexed->counters();
        std::printf(
            "filtered %llu scans %llu keyed %llu large %llu restarts %llu sorts %llu "
            "chains %llu group tries %llu group sorts %llu suffix array %llu\n",
            (unsigned long long)c.filtered, (unsigned long long)c.scans,
            (unsigned long long)c.keyed_scans, (unsigned long long)c.large_scans,
            (unsigned long long)c.restarts, (unsigned long long)c.bucket_sorts,
            (unsigned long long)c.chains, (unsigned long long)c.group_tries,
            (unsigned long long)c.group_sorts, (unsigned long long)c.suffix_array_fallbacks);
      }
    }
    build_ms.push_back(Ms(start, built));
    query_ms.push_back(Ms(built, done));
    total_ms.push_back(Ms(start, done));
  }
  std::printf("first round %.3f ms; ", total_ms[0]);
  std::printf(
      "build %.3f ms  queries %.3f ms  total %.3f ms  (medians of %d)  tokens %llu copies %llu "
      "hash %016llx\n",
      Median(build_ms), Median(query_ms), Median(total_ms), rounds,
      static_cast<unsigned long long>(tokens), static_cast<unsigned long long>(copies),
      static_cast<unsigned long long>(hash));
  return 0;
}
