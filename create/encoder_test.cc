// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files/fake_dos.h"
#include "format/token_stream.h"
#include "image/crc16.h"
#include "image/old_image.h"
#include "search/match_finder.h"

namespace verto::create {
namespace {

using Bytes = std::vector<std::uint8_t>;
using files::CallKind;
using files::FakeDos;
using format::TokenLayout;

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Bytes 'a' to 'p' over and over: none of them occurs in an old file made of
// bytes from 80h up.
Bytes Unmatched(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>('a' + i % 16);
  return bytes;
}

Bytes HighBytes(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x80 + i % 100);
  return bytes;
}

std::uint16_t CrcOf(const Bytes& bytes) {
  std::uint16_t crc = 0;
  image::CrcUpdate(crc, bytes);
  return crc;
}

// The new file the stream stands for, decoded with the format's reader; a
// run outside old fails the test.
Bytes Decode(TokenLayout layout, const Bytes& stream, std::span<const std::uint8_t> old) {
  format::SpanSource source(stream);
  format::TokenReader reader(source, layout);
  Bytes out;
  for (;;) {
    const format::Item item = reader.NextItem();
    if (item.kind == format::Item::Kind::kLiteral) {
      out.push_back(item.literal);
    } else if (item.kind == format::Item::Kind::kCopy) {
      const auto [position, length] = item.copy;
      if (position + length > old.size()) {
        ADD_FAILURE() << "run " << position << "+" << length << " leaves the old file";
        return out;
      }
      out.insert(out.end(), old.begin() + position, old.begin() + position + length);
    } else {
      return out;
    }
  }
}

struct PassResult {
  bool ok = false;
  Bytes stream;  // The work file afterwards.
  std::uint16_t crc = 0;
};

std::span<const std::uint8_t> Loaded(const Bytes& old_file) {
  // The image holds at most the first 262,144 bytes, as LoadOldFile leaves it.
  return {old_file.data(), std::min<std::size_t>(old_file.size(), image::kImageCapacity)};
}

// One pass on a fake host of its own: NEW holds the new file, WORK receives
// the stream.
class Pass {
 public:
  // claimed_size: the new size the pass is told (the file's own by default).
  PassResult Run(TokenLayout layout, const Bytes& old_file, const Bytes& new_file,
                 std::int64_t claimed_size = -1) {
    return Run(layout, old_file, new_file, claimed_size,
               search::MakeLiteralFinder(Loaded(old_file)), [] { return std::int64_t{0}; });
  }

  PassResult Run(TokenLayout layout, const Bytes& old_file, const Bytes& new_file,
                 std::int64_t claimed_size, std::unique_ptr<search::MatchFinder> finder,
                 MillisecondClock clock) {
    EXPECT_TRUE(dos.PutFile("NEW", new_file));
    EXPECT_EQ(dos.Open("NEW", &new_handle), files::DosError::kNone);
    EXPECT_EQ(dos.Create("WORK", &work_handle), files::DosError::kNone);
    Bytes buffer(2 * image::kBlockSize, 0xEE);
    PassResult result;
    EncoderEnv env{.dos = dos,
                   .finder = *finder,
                   .new_file_buffer = buffer,
                   .running_crc = result.crc,
                   .clock = std::move(clock)};
    const auto old_size = static_cast<std::int32_t>(old_file.size());
    const auto new_size =
        static_cast<std::int32_t>(claimed_size < 0 ? new_file.size() : claimed_size);
    result.ok = layout == TokenLayout::kSmall
                    ? EncodeSmall(env, new_handle, work_handle, old_size, new_size)
                    : EncodeLarge(env, new_handle, work_handle, old_size, new_size);
    result.stream = *dos.GetFile("WORK");
    return result;
  }

  // The byte counts of the requests of one kind on one handle.
  std::vector<std::uint32_t> Requests(CallKind kind, files::Handle handle) const {
    std::vector<std::uint32_t> counts;
    for (const auto& call : dos.CallsOf(kind)) {
      if (call.handle == handle) counts.push_back(call.count);
    }
    return counts;
  }

  FakeDos dos;
  files::Handle new_handle = 0;
  files::Handle work_handle = 0;
};

// The pass succeeds, the stream decodes to the new file, and the running CRC
// is the new file's.
void ExpectRoundTrip(TokenLayout layout, const Bytes& old_file, const Bytes& new_file) {
  Pass pass;
  const PassResult result = pass.Run(layout, old_file, new_file);
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(Decode(layout, result.stream, Loaded(old_file)) == new_file);
  EXPECT_EQ(result.crc, CrcOf(new_file));
}

TEST(Encoder, HandCheckedStreams) {
  const Bytes fox_old = FromText("The quick brown fox jumps over the lazy dog");
  const Bytes fox_new = FromText("The lazy dog jumps over the quick brown fox!");
  struct Case {
    const char* name;
    TokenLayout layout;
    Bytes old_file;
    Bytes new_file;
    Bytes stream;
  };
  const std::vector<Case> cases = {
      {"FoxSmall",
       TokenLayout::kSmall,
       fox_old,
       fox_new,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x04, 0x00, 0x13, 0x00, 0x0C, 0x00, 0x04, 0x00,
        0x0B, 0x00, 0x21}},
      {"FoxLarge",
       TokenLayout::kLarge,
       fox_old,
       fox_new,
       {0x10, 0x00, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x04, 0x13, 0x00, 0x00, 0x0C, 0x04, 0x00,
        0x00, 0x0B, 0x21}},
      {"WholeOldFileSmall",
       TokenLayout::kSmall,
       FromText("abcde"),
       FromText("abcde"),
       {0x00, 0x00, 0x00, 0x01, 0x00}},
      {"WholeOldFileLarge",
       TokenLayout::kLarge,
       FromText("abcde"),
       FromText("abcde"),
       {0x00, 0x00, 0x00, 0x00, 0x01}},
      {"NineLiteralsSmall",
       TokenLayout::kSmall,
       {},
       FromText("123456789"),
       FromText("\xFF"
                "12345678"
                "\x01"
                "9")},
      {"NineLiteralsLarge",
       TokenLayout::kLarge,
       {},
       FromText("123456789"),
       FromText("\xFF"
                "12345678"
                "\x01"
                "9")},
      // Eight items fill one group; no flag byte follows.
      {"EightItems",
       TokenLayout::kSmall,
       FromText("wxyz12345"),
       FromText("abwxyz1cdefg"),
       {0xFB, 'a', 'b', 0x00, 0x00, 0x01, 0x00, 'c', 'd', 'e', 'f', 'g'}},
      {"OneByte", TokenLayout::kSmall, FromText("abcde"), FromText("Q"), FromText("\x01Q")},
      {"FourByteOldFile", TokenLayout::kSmall, FromText("abcd"), FromText("abcdabcd"),
       FromText("\xFF"
                "abcdabcd")},
      {"EmptyNewFile", TokenLayout::kLarge, FromText("abcde"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass;
    const PassResult result = pass.Run(c.layout, c.old_file, c.new_file);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.stream, c.stream);
    EXPECT_EQ(result.crc, CrcOf(c.new_file));
    EXPECT_TRUE(Decode(c.layout, result.stream, c.old_file) == c.new_file);
  }
}

TEST(Encoder, EmptyNewFileWritesNothing) {
  for (TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
    Pass pass;
    const PassResult result = pass.Run(layout, FromText("abcde"), {});
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.stream.empty());
    EXPECT_EQ(result.crc, 0);
    EXPECT_TRUE(pass.Requests(CallKind::kWrite, pass.work_handle).empty());
    EXPECT_EQ(pass.dos.console_output(), "");
  }
}

// Full buffers go out only when a further byte arrives: a stream of one
// buffer is one write at the end, a byte more makes two.
TEST(Encoder, OutputBufferPieces) {
  static_assert(kOutBufferSize == 32768);
  const Bytes old_file = FromText("WXYZ!!");
  // 29,112 literals (3,639 full groups, 32,751 bytes), then three copies of
  // WXYZ and four or five literals in the last group.
  Bytes new_file = Unmatched(29112);
  const Bytes tail = FromText("WXYZWXYZWXYZabcde");
  new_file.insert(new_file.end(), tail.begin(), tail.end() - 1);
  Pass exact;
  PassResult result = exact.Run(TokenLayout::kSmall, old_file, new_file);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.stream.size(), 32768u);
  EXPECT_EQ(exact.Requests(CallKind::kWrite, exact.work_handle), std::vector<std::uint32_t>{32768});

  new_file.push_back('e');
  Pass over;
  result = over.Run(TokenLayout::kSmall, old_file, new_file);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.stream.size(), 32769u);
  EXPECT_EQ(over.Requests(CallKind::kWrite, over.work_handle),
            (std::vector<std::uint32_t>{32768, 1}));
  EXPECT_TRUE(Decode(TokenLayout::kSmall, result.stream, old_file) == new_file);
}

TEST(Encoder, LargeWindowRefills) {
  // Old file of 100 bytes, nothing of it in the new file: L stays 100, so
  // each refill comes when 99 bytes are left in the window.
  Pass pass;
  const Bytes new_file = Unmatched(70000);
  const PassResult result = pass.Run(TokenLayout::kLarge, HighBytes(100), new_file);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(pass.Requests(CallKind::kRead, pass.new_handle),
            (std::vector<std::uint32_t>{32771, 32672, 4557}));
  EXPECT_EQ(result.stream.size(), 70000u + 8750u);
  EXPECT_EQ(result.crc, CrcOf(new_file));

  // Exactly one window: the first refill reads nothing and ends the input.
  Pass one;
  ASSERT_TRUE(one.Run(TokenLayout::kLarge, HighBytes(100), Unmatched(32771)).ok);
  EXPECT_EQ(one.Requests(CallKind::kRead, one.new_handle), (std::vector<std::uint32_t>{32771, 0}));

  // An empty old file refills only when the window is used up.
  Pass empty_old;
  ASSERT_TRUE(empty_old.Run(TokenLayout::kLarge, {}, Unmatched(70000)).ok);
  EXPECT_EQ(empty_old.Requests(CallKind::kRead, empty_old.new_handle),
            (std::vector<std::uint32_t>{32771, 32771, 4458}));
}

TEST(Encoder, ShortOrFailedReadOfTheNewFile) {
  struct Case {
    const char* name;
    TokenLayout layout;
    std::size_t file_size;
    std::int64_t claimed;
    bool read_error;
  };
  const std::vector<Case> cases = {
      {"SmallShorterThanClaimed", TokenLayout::kSmall, 9, 10, false},
      {"LargeFirstReadShort", TokenLayout::kLarge, 100, 101, false},
      {"LargeLastRefillShort", TokenLayout::kLarge, 70000, 70001, false},
      {"SmallReadError", TokenLayout::kSmall, 10, -1, true},
      {"LargeReadError", TokenLayout::kLarge, 70000, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pass pass;
    if (c.read_error) {
      pass.dos.AddFault({.kind = CallKind::kRead,
                         .name = "NEW",
                         .nth = c.layout == TokenLayout::kLarge ? 2 : 1,
                         .error = files::DosError::kReadFault});
    }
    const Bytes new_file = Unmatched(c.file_size);
    const PassResult result = pass.Run(c.layout, HighBytes(100), new_file, c.claimed);
    EXPECT_FALSE(result.ok);
    // Only whole buffers reach the work file before the failure.
    EXPECT_EQ(result.stream.size() % kOutBufferSize, 0u);
  }
}

TEST(Encoder, FailedOrShortWriteOfTheWorkFile) {
  struct Case {
    const char* name;
    std::size_t new_size;
    std::optional<std::uint16_t> short_count;
  };
  const std::vector<Case> cases = {
      {"ShortFullBuffer", 20000, 100},
      {"ErrorOnFullBuffer", 20000, std::nullopt},
      {"ShortInFinishingStep", 50, 10},
      {"ErrorInFinishingStep", 50, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
      Pass pass;
      files::FakeDos::Fault fault{.kind = CallKind::kWrite, .name = "WORK"};
      if (c.short_count) {
        fault.short_count = c.short_count;
      } else {
        fault.error = files::DosError::kWriteFault;
      }
      pass.dos.AddFault(fault);
      const PassResult result = pass.Run(layout, HighBytes(100), Unmatched(c.new_size));
      EXPECT_FALSE(result.ok);
      // Nothing is written after the first failure.
      EXPECT_EQ(pass.Requests(CallKind::kWrite, pass.work_handle).size(), 1u);
    }
  }
}

// The indexed finder lets the pass take runs of literals at once; the host
// must see exactly the calls of the token-by-token pass with the literal
// search, progress texts included, when the work file fails too.
TEST(Encoder, SameHostCallsWithEitherFinder) {
  const Bytes old_file = HighBytes(40000);
  auto mixed_of = [&old_file](std::size_t size) {
    Bytes mixed = Unmatched(size);
    for (std::size_t at = 0; at + 40 <= size; at += 7919) {  // copies here and there
      std::copy_n(old_file.begin() + static_cast<std::ptrdiff_t>(at % 30000), 40,
                  mixed.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return mixed;
  };
  const Bytes mixed = mixed_of(90000);
  struct Case {
    const char* name;
    Bytes new_file;
    int failing_write;  // 0: none
  };
  const std::vector<Case> cases = {
      {"literals and copies", mixed, 0},
      {"first work write fails", mixed, 1},
      {"third work write fails", mixed, 3},
      {"short new file", Bytes(mixed.begin(), mixed.begin() + 4000), 0},
      {"long new file", mixed_of(5 * kNewWindowSize + 999), 0},
  };
  for (const Case& c : cases) {
    for (TokenLayout layout : {TokenLayout::kSmall, TokenLayout::kLarge}) {
      SCOPED_TRACE(std::string(c.name) + (layout == TokenLayout::kSmall ? " small" : " large"));
      Bytes new_file = c.new_file;
      if (layout == TokenLayout::kSmall)
        new_file.resize(std::min<std::size_t>(new_file.size(), 65535));
      std::vector<files::FakeDos::Call> calls[2];
      std::vector<std::string> texts[2];
      PassResult results[2];
      for (int kind = 0; kind < 2; ++kind) {
        Pass pass;
        if (c.failing_write > 0) {
          pass.dos.AddFault({.kind = CallKind::kWrite,
                             .name = "WORK",
                             .nth = c.failing_write,
                             .error = files::DosError::kWriteFault});
        }
        // A clock that moves 7 ms a reading: progress texts now and then.
        auto now = std::make_shared<std::int64_t>(0);
        results[kind] = pass.Run(layout, old_file, new_file, -1,
                                 kind == 0 ? search::MakeLiteralFinder(Loaded(old_file))
                                           : search::MakeIndexedFinder(Loaded(old_file)),
                                 [now] { return *now += 7; });
        calls[kind] = pass.dos.calls();
        texts[kind] = pass.dos.WriteRequests(files::kConsoleHandle);
      }
      EXPECT_EQ(results[0].ok, c.failing_write == 0);
      EXPECT_EQ(results[1].ok, results[0].ok);
      EXPECT_TRUE(results[1].stream == results[0].stream);
      ASSERT_EQ(calls[1].size(), calls[0].size());
      for (std::size_t i = 0; i < calls[0].size(); ++i) {
        EXPECT_EQ(calls[1][i].kind, calls[0][i].kind) << i;
        EXPECT_EQ(calls[1][i].handle, calls[0][i].handle) << i;
        EXPECT_EQ(calls[1][i].count, calls[0][i].count) << i;
      }
      EXPECT_EQ(results[1].crc, results[0].crc);
      EXPECT_GT(texts[0].size(), 1u);
      EXPECT_EQ(texts[1], texts[0]);
    }
  }
}

// Random pairs: the old file, mutated copies, shuffled blocks and repetitive
// data, across the block and layout boundaries.
TEST(Encoder, RoundTrips) {
  std::mt19937 rng(4711);
  auto random_bytes = [&rng](std::size_t size, int alphabet) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return bytes;
  };
  auto mutate = [&rng](Bytes bytes) {
    for (int i = 0; i < 20 && !bytes.empty(); ++i) {
      const std::size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        default:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), 0x5A);
          break;
      }
    }
    return bytes;
  };
  auto shuffle_blocks = [&rng](const Bytes& bytes, std::size_t block) {
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i < bytes.size(); i += block) {
      pieces.emplace_back(
          bytes.begin() + static_cast<std::ptrdiff_t>(i),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + block)));
    }
    std::shuffle(pieces.begin(), pieces.end(), rng);
    Bytes out;
    for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
  };

  // Small layout: both files below 65,536 bytes.
  for (std::size_t size : {0u, 1u, 5u, 100u, 32767u, 32768u, 32769u, 65535u}) {
    SCOPED_TRACE(size);
    const Bytes old_file = random_bytes(size, 256);
    ExpectRoundTrip(TokenLayout::kSmall, old_file, mutate(old_file));
    ExpectRoundTrip(TokenLayout::kSmall, old_file, shuffle_blocks(old_file, 1000));
  }
  ExpectRoundTrip(TokenLayout::kSmall, random_bytes(3000, 3), random_bytes(2000, 3));
  // The longest small copy: a 65,535-byte file against itself.
  const Bytes same = random_bytes(65535, 256);
  Pass pass;
  const PassResult whole = pass.Run(TokenLayout::kSmall, same, same);
  EXPECT_EQ(whole.stream, (Bytes{0x00, 0x00, 0x00, 0xFB, 0xFF}));

  // Large layout: old files of 32,768 k and 32,768 k +- 1..5 bytes, runs
  // crossing block boundaries.
  for (std::size_t size :
       {32763u, 32768u, 32773u, 65531u, 65536u, 65541u, 131072u, 131077u, 262144u}) {
    SCOPED_TRACE(size);
    const Bytes old_file = random_bytes(size, 256);
    Bytes crossing(old_file.begin() + static_cast<std::ptrdiff_t>(size / 2 - 3000),
                   old_file.begin() + static_cast<std::ptrdiff_t>(size / 2 + 3000));
    ExpectRoundTrip(TokenLayout::kLarge, old_file, mutate(old_file));
    ExpectRoundTrip(TokenLayout::kLarge, old_file, shuffle_blocks(old_file, 20000));
    ExpectRoundTrip(TokenLayout::kLarge, old_file, crossing);
  }
  // An old file beyond the image: copies come from its first 262,144 bytes;
  // the bytes after them, where the new file has them too, become literals.
  const Bytes long_old = random_bytes(300000, 256);
  ExpectRoundTrip(TokenLayout::kLarge, long_old,
                  Bytes(long_old.begin() + 200000, long_old.begin() + 262344));

  auto repeat = [](std::string_view pattern, std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    return bytes;
  };
  ExpectRoundTrip(TokenLayout::kLarge, repeat("abcdefg", 70000), repeat("cdefgab", 90000));
  ExpectRoundTrip(TokenLayout::kSmall, repeat("xy", 5000), repeat("yx", 30000));
  ExpectRoundTrip(TokenLayout::kLarge, {}, random_bytes(65536, 256));
}

}  // namespace
}  // namespace verto::create
