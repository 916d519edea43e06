// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/token_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files/fake_dos.h"
#include "format/token_stream.h"

namespace verto::create {
namespace {

using Bytes = std::vector<std::uint8_t>;
using files::CallKind;
using files::FakeDos;
using format::TokenLayout;

// The output buffer taken literally: byte by byte, a full buffer written
// when one more byte arrives, the rest at the end.
class ByteByByteBuffer final : public format::GroupSink {
 public:
  ByteByByteBuffer(files::Dos& dos, files::Handle handle) : dos_(dos), handle_(handle) {}
  bool PutGroup(std::span<const std::uint8_t> group) override {
    for (const std::uint8_t byte : group) {
      if (bytes_.size() == kOutBufferSize && !WriteOut()) return false;
      bytes_.push_back(byte);
    }
    return true;
  }
  bool Flush() { return bytes_.empty() || WriteOut(); }

 private:
  bool WriteOut() {
    std::uint16_t written = 0;
    const files::DosError error = dos_.Write(handle_, bytes_, &written);
    if (error != files::DosError::kNone || written != bytes_.size()) return false;
    bytes_.clear();
    return true;
  }
  files::Dos& dos_;
  files::Handle handle_;
  Bytes bytes_;
};

// One host with a work file and, when fault is set, that fault on it.
struct Host {
  explicit Host(const FakeDos::Fault* fault) {
    if (fault != nullptr) dos.AddFault(*fault);
    EXPECT_EQ(dos.Create("WORK", &handle), files::DosError::kNone);
  }
  std::vector<std::uint32_t> Writes() const {
    std::vector<std::uint32_t> counts;
    for (const auto& call : dos.CallsOf(CallKind::kWrite)) counts.push_back(call.count);
    return counts;
  }
  FakeDos dos;
  files::Handle handle = 0;
};

// Literal runs of every kind (inside a group, to its end, whole groups, many
// groups) with copies between them, put through the writer in each of its
// ways and through the format's writer into the literal buffer: the same
// results call by call, the same work file and the same write requests,
// also when a write fails or writes less.
TEST(TokenWriter, WritesWhatTheGroupWriterWouldIntoALiteralBuffer) {
  std::mt19937 rng(77);
  auto draw = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  struct Step {
    std::uint32_t literals;  // then a copy
    int way;                 // 0 one by one, 1 in group pieces, 2 a run
    std::uint32_t position;
    std::uint32_t length;
  };
  std::vector<Step> steps;
  std::size_t total = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t pick = draw(10);
    const std::uint32_t run = pick < 4 ? draw(9) : pick < 8 ? draw(40) : draw(1000);
    steps.push_back({run, static_cast<int>(draw(3)), draw(65536), 4 + draw(16384)});
    total += run;
  }
  Bytes literals(total);
  for (auto& b : literals) b = static_cast<std::uint8_t>(rng());
  struct Case {
    const char* name;
    TokenLayout layout;
    std::optional<FakeDos::Fault> fault;
  };
  const std::vector<Case> cases = {
      {"small layout", TokenLayout::kSmall, std::nullopt},
      {"large layout", TokenLayout::kLarge, std::nullopt},
      {"first write fails", TokenLayout::kLarge,
       FakeDos::Fault{.kind = CallKind::kWrite, .nth = 1, .error = files::DosError::kWriteFault}},
      {"fourth write fails", TokenLayout::kSmall,
       FakeDos::Fault{.kind = CallKind::kWrite, .nth = 4, .error = files::DosError::kWriteFault}},
      {"second write short", TokenLayout::kLarge,
       FakeDos::Fault{.kind = CallKind::kWrite, .nth = 2, .short_count = 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host want_host(c.fault ? &*c.fault : nullptr);
    Host got_host(c.fault ? &*c.fault : nullptr);
    ByteByByteBuffer buffer(want_host.dos, want_host.handle);
    format::TokenGroupWriter want(buffer, c.layout);
    TokenWriter got(got_host.dos, got_host.handle, c.layout);
    std::size_t at = 0;
    std::size_t step_number = 0;
    bool failed = false;
    for (const Step& step : steps) {
      SCOPED_TRACE(testing::Message() << "step " << step_number++);
      // The literals go to the reference one by one; each result compared.
      std::uint32_t left = step.literals;
      while (left > 0) {
        std::uint32_t take = 1;
        bool got_ok = true;
        const std::span<const std::uint8_t> rest(literals.data() + at, literals.size() - at);
        if (step.way == 0) {
          got_ok = got.PutLiteral(rest[0]);
        } else if (step.way == 1 && got.FreeLiteralGroups() > 0 && left >= 8) {
          take = std::min(left / 8, got.FreeLiteralGroups()) * 8;
          got.PutLiteralGroups(rest.first(take));
        } else if (step.way == 1) {
          take = std::min(left, got.ItemsToGroupEnd());
          got_ok = got.PutLiterals(rest.first(take));
        } else if (got.TakesWithoutWrite(left)) {
          take = left;
          got.PutLiteralRun(rest, take);
        } else {
          got_ok = got.PutLiteral(rest[0]);
        }
        bool want_ok = true;
        for (std::uint32_t k = 0; k < take; ++k) want_ok = want.PutLiteral(rest[k]) && want_ok;
        ASSERT_EQ(got_ok, want_ok);
        failed = failed || !want_ok;
        at += take;
        left -= take;
      }
      {
        const std::uint32_t position =
            c.layout == TokenLayout::kSmall ? step.position : step.position * 4 % 262144;
        const std::uint32_t length = step.length;
        ASSERT_EQ(got.PutCopy(position, length), want.PutCopy(position, length));
      }
    }
    const bool want_ok = want.FinishGroups() && buffer.Flush();
    EXPECT_EQ(got.Finish(), want_ok);
    EXPECT_EQ(want_ok, !c.fault.has_value());
    EXPECT_EQ(failed || !want_ok, c.fault.has_value());
    EXPECT_EQ(got_host.Writes(), want_host.Writes());
    EXPECT_TRUE(got_host.dos.GetFile("WORK") == want_host.dos.GetFile("WORK"));
    if (!c.fault) {
      EXPECT_GT(want_host.Writes().size(), 5u);
    }
  }
}

// At the buffer's end: a run is taken at once only while none of its
// groups can make the buffer pass kOutBufferSize bytes, and a full buffer
// is written when one more byte arrives, as the literal buffer does.
TEST(TokenWriter, RunsAtTheBufferEnd) {
  const Bytes bytes(kOutBufferSize, 'x');
  for (const bool one_more : {false, true}) {
    SCOPED_TRACE(one_more ? "a byte more" : "a full buffer");
    Host host(nullptr);
    TokenWriter writer(host.dos, host.handle, TokenLayout::kLarge);
    // 3,640 whole groups are 32,760 bytes.
    ASSERT_TRUE(writer.TakesWithoutWrite(3640 * 8));
    writer.PutLiteralRun(bytes, 3640 * 8);
    EXPECT_FALSE(writer.TakesWithoutWrite(8));
    ASSERT_TRUE(writer.TakesWithoutWrite(6));
    writer.PutLiteralRun(bytes, 6);
    ASSERT_TRUE(writer.PutLiteral('y'));  // 32,768 bytes with the group's seven items
    EXPECT_TRUE(host.Writes().empty());
    if (one_more) {
      ASSERT_TRUE(writer.PutLiteral('z'));
      EXPECT_EQ(host.Writes(), std::vector<std::uint32_t>{32768});
    }
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(host.Writes(), one_more ? (std::vector<std::uint32_t>{32768, 1})
                                      : (std::vector<std::uint32_t>{32768}));
    Bytes want;
    for (int g = 0; g < 3640; ++g) {
      want.push_back(0xFF);
      want.insert(want.end(), 8, 'x');
    }
    want.push_back(one_more ? 0xFF : 0x7F);
    want.insert(want.end(), 6, 'x');
    want.push_back('y');
    if (one_more) want.push_back('z');
    EXPECT_TRUE(host.dos.GetFile("WORK") == want);
  }
}

// Every start near the buffer's end and every run length: a run said to go
// in at once makes no write when its literals are put one by one.
TEST(TokenWriter, TakesARunAtOnceOnlyWhenNoWriteComes) {
  const Bytes bytes(kOutBufferSize, 'x');
  int taken = 0;
  for (std::uint32_t groups = 3625; groups <= 3640; ++groups) {
    for (std::uint32_t before = 0; before < 8; ++before) {
      for (std::uint32_t run = 1; run <= 80; ++run) {
        Host host(nullptr);
        auto writer = std::make_unique<TokenWriter>(host.dos, host.handle, TokenLayout::kLarge);
        writer->PutLiteralRun(bytes, groups * 8 + before);
        if (!writer->TakesWithoutWrite(run)) continue;
        ++taken;
        for (std::uint32_t k = 0; k < run; ++k) ASSERT_TRUE(writer->PutLiteral('y'));
        ASSERT_TRUE(host.Writes().empty()) << groups << " groups, " << before << ", run " << run;
      }
    }
  }
  EXPECT_GT(taken, 1000);
}

// A group that fills the buffer to the byte is not written with it: a
// failing write shows at the next byte. The stream reaches the third
// buffer's end at a group's end (10,921 groups of literals, then two
// copies and six literals: 98,304 bytes).
TEST(TokenWriter, AFullBufferWaitsForTheNextByte) {
  Host host(nullptr);
  host.dos.AddFault({.kind = CallKind::kWrite, .nth = 3, .error = files::DosError::kWriteFault});
  TokenWriter writer(host.dos, host.handle, TokenLayout::kLarge);
  for (std::uint32_t k = 0; k < 10921 * 8; ++k) ASSERT_TRUE(writer.PutLiteral('x'));
  ASSERT_TRUE(writer.PutCopy(1, 4));
  ASSERT_TRUE(writer.PutCopy(2, 5));
  const Bytes six(6, 'y');
  ASSERT_TRUE(writer.PutLiterals(six));
  EXPECT_EQ(host.Writes(), (std::vector<std::uint32_t>{32768, 32768}));
  EXPECT_TRUE(writer.PutLiteral('z'));  // The group is not whole yet.
  EXPECT_FALSE(writer.Finish());
  EXPECT_EQ(host.Writes().size(), 3u);
}

}  // namespace
}  // namespace verto::create
