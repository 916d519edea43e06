// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The library against the program: the same difference files as `verto c`,
// the same results and message numbers as `verto x`, run on the test host.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#undef GetMessage  // The program's own, not Win32's GetMessageA.
#else
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "files/dos_names.h"
#include "files/fake_dos.h"
#include "format/token_stream.h"
#include "fuzz/seeds.h"
#include "shell/program.h"
#include "testing/bytes.h"
#include "testing/pairs.h"
#include "testing/vtx_file.h"
#include "vtx/vtx.h"
#include "vtx/vtx.hpp"

// Allocations fail from the nth on (counted down per thread) where a test
// asks for it, so that running out of memory can be had at every point.
namespace {
// With n above 0 the next n allocations of this thread succeed and the later ones fail; 0 fails at
// once. Being per thread, a countdown in one test leaves the allocations of other threads alone.
thread_local long t_allocations_left = -1;  // -1: never fail.
void* Allocate(std::size_t size) {
  // The count stays at 0 once it is reached, so everything after the first failure fails too,
  // including what error handling might ask for.
  if (t_allocations_left == 0) throw std::bad_alloc();
  if (t_allocations_left > 0) --t_allocations_left;
  // malloc(0) may return null, which would look like a failure here, so an empty request takes one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace
// These replace the operators for the whole test binary, library code included, which is how a
// test can make an allocation deep inside a call fail.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// Memory from Allocate comes from malloc, so each form of delete, sized or not, has to end in
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vtx {
namespace {

namespace test_support = verto::test_support;
namespace base = verto::base;
namespace files = verto::files;
namespace fuzz = verto::fuzz;
namespace shell = verto::shell;
namespace format = verto::format;

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What `verto c OLD.ORG NEW.COM` writes, the new file having that stamp
// and attribute word.
Bytes CommandCreate(const Bytes& old_file, const Bytes& new_file,
                    std::uint32_t stamp = files::FakeDos::kDefaultStamp,
                    std::uint16_t attributes = files::kAttrArchive,
                    const std::string& old_name = "old.org",
                    const std::string& new_name = "new.com") {
  // The program runs on a fake host of its own for each call, so no file is left over from an
  // earlier run.
  files::FakeDos dos;
  // The cases with names under "sub/" put their input files here.
  dos.MakeDirectory("/work/sub");
  dos.PutFile(old_name, old_file);
  dos.PutFile(new_name, new_file, stamp, attributes);
  // EXPECT is used since ASSERT needs a function that returns void. After a failure the bytes
  // returned below are empty or wrong, and the caller's comparison fails as well.
  EXPECT_EQ(shell::RunProgram("c " + old_name + " " + new_name, dos), 0) << dos.console_output();
  EXPECT_NE(dos.stdout_output().find("Creating"), std::string::npos) << dos.stdout_output();
  // The difference file goes into the current directory.
  const files::SplitName split = files::SplitPath(files::UpperCaseSjis(new_name), '/');
  // The result is named after the new file, upper-cased and with its extension replaced: "new.com"
  // gives NEW.VTX. A file that is not there comes back as empty bytes.
  return dos.GetFile(split.name + ".VTX").value_or(Bytes{});
}

struct Extracted {
  int number = 0;  // What the library returns for the same input.
  // Empty whenever number is not 0, just as Apply leaves its vector, so the two results can be
  // compared without a special case.
  Bytes new_file;
};

// `verto x TEST.VTX OLD.ORG NEW.OUT`; a wrong result's CRC-16 is no error
// stop there (the result is dropped, the text shown), the library's 48.
Extracted CommandExtract(const Bytes& vtx, const Bytes& old_file) {
  files::FakeDos dos;
  dos.PutFile("TEST.VTX", vtx);
  dos.PutFile("OLD.ORG", old_file);
  Extracted result;
  result.number = shell::RunProgram("x TEST.VTX OLD.ORG NEW.OUT", dos);
  if (result.number == 0) {
    // The exit code is 0 for a wrong CRC-16 as well, so only the text on the console tells that
    // case from a good result.
    if (dos.console_output().find(base::GetMessage(base::Msg::kCrcError)) != std::string::npos) {
      result.number = static_cast<int>(base::Msg::kCrcError);
    } else {
      result.new_file = dos.GetFile("NEW.OUT").value_or(Bytes{});
    }
  }
  return result;
}

// These values have to match the default arguments of CommandCreate, or the two difference files
// differ in their headers. The attributes are left at Stored's default of 0x20, the archive bit.
// The names are in lower case on purpose, as Create has to upper-case them.
Stored DefaultStored() {
  return Stored{
      .new_name = "new.com", .old_name = "old.org", .stamp = files::FakeDos::kDefaultStamp};
}

// One old and new file to make a difference file from; the name serves to tell the pairs apart in
// failure traces.
struct NamedPair {
  std::string name;
  Bytes old_file;
  Bytes new_file;
};

// The order matters to callers: several tests take element 1 as a small pair, and the test of the
// pieces takes the last one for its large new file. Add new pairs between these, not at either
// end.
std::vector<NamedPair> TestPairs() {
  std::vector<NamedPair> pairs;
  for (const fuzz::SeedPair& seed : fuzz::SeedPairs()) {
    if (seed.name == "large-older" || seed.name == "fox-lead") continue;  // Not Create's.
    pairs.push_back({seed.name, seed.old_file, seed.new_file});
  }
  // Each side of the layouts' boundary, and an old file beyond the image.
  Bytes text;
  // The text is the same on each run: words such as "w0", "w919" and "w838" (7919 times 0, 1 and
  // 2, modulo 1000), with a line end after each 13th. A word takes at most 5 bytes, so the text
  // ends up between 300,000 and 300,004 bytes long.
  for (int i = 0; text.size() < 300000; ++i) {
    const std::string word = "w" + std::to_string(i * 7919 % 1000) + (i % 13 == 0 ? "\n" : " ");
    text.insert(text.end(), word.begin(), word.end());
  }
  // The range from 7 to 65542 holds 65,535 bytes, the largest new file that still gets the small
  // layout; the next pair has one byte more. Starting at 7 shifts the new file against the old
  // one, with which it shares 993 bytes.
  pairs.push_back({"new-65535", Bytes(text.begin(), text.begin() + 1000),
                   Bytes(text.begin() + 7, text.begin() + 65542)});
  pairs.push_back({"new-65536", Bytes(text.begin(), text.begin() + 1000),
                   Bytes(text.begin() + 7, text.begin() + 65543)});
  // The new file is the tail of the old one from byte 200,000 on, about 100,000 bytes, so its
  // exact source lies far into the old file.
  pairs.push_back({"old-beyond-image", text, Bytes(text.begin() + 200000, text.end())});
  return pairs;
}

TEST(LibraryCreateTest, BytesEqualTheCommandsOnBenchmarkAndTestPairs) {
  std::vector<NamedPair> pairs = TestPairs();
  for (test_support::Pair& pair : test_support::MakePairs()) {
    pairs.push_back({"bench-" + pair.name, std::move(pair.old_file), std::move(pair.new_file)});
  }
  for (const NamedPair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const Bytes expected = CommandCreate(pair.old_file, pair.new_file);
    // An empty result means the program wrote no difference file, so the pair is given up here
    // before anything is compared with it.
    ASSERT_FALSE(expected.empty());
    // The vector starts with bytes in it to show that Create clears it and does not append;
    // rebuilt does the same for Apply below.
    Bytes vtx = {1, 2, 3};
    ASSERT_EQ(Create(pair.old_file, pair.new_file, DefaultStored(), &vtx), 0);
    EXPECT_TRUE(vtx == expected);

    Bytes rebuilt = {4, 5};
    // Equal bytes alone would not show that the difference file works, so it is also applied, and
    // the new file has to come back.
    ASSERT_EQ(Apply(vtx, pair.old_file, &rebuilt), 0);
    EXPECT_TRUE(rebuilt == pair.new_file);

    Info info;
    ASSERT_EQ(Inspect(vtx, &info), 0);
    EXPECT_EQ(info.new_name, "NEW.COM");
    EXPECT_EQ(info.old_name, "OLD.ORG");
    EXPECT_EQ(info.new_size, pair.new_file.size());
    EXPECT_EQ(info.old_size, pair.old_file.size());
    // One file of 65,536 bytes or more, old or new, is enough for the large layout; with both at
    // 65,535 or less it is the small one.
    EXPECT_EQ(info.large_layout, pair.old_file.size() >= 65536 || pair.new_file.size() >= 65536);
    // The one byte after the stream is the end mark, so offset, length and end mark together
    // account for the whole file.
    EXPECT_EQ(info.stream_offset + info.stream_size + 1, vtx.size());
  }
}

TEST(LibraryCreateTest, StoresNamesStampAndAttributesAsTheCommandDoes) {
  const Bytes old_file = ToBytes("a line of the old file\na second line\n");
  const Bytes new_file = ToBytes("a line of the new file\na second line\nand a third\n");
  // The cases cover plain names, names with a directory and a long extension, and a read-only
  // file. 0x00210000 is 1 January 1980, the earliest stamp. 0x7FFFFFFF is no real date (month 15,
  // hour 31, minute 63), which shows that a stamp is stored as given and not checked.
  const struct {
    std::string old_name, new_name;
    std::uint32_t stamp;
    std::uint16_t attributes;
  } cases[] = {
      {"old.org", "new.com", 0x58221883, files::kAttrArchive},
      {"sub/Old.Text", "sub/longname.executable", 0x00210000, files::kAttrArchive},
      {"old.1", "ReadOnly.dat", 0x7FFFFFFF, files::kAttrArchive | files::kAttrReadOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.new_name);
    const Bytes expected =
        CommandCreate(old_file, new_file, c.stamp, c.attributes, c.old_name, c.new_name);
    Bytes vtx;
    ASSERT_EQ(Create(old_file, new_file,
                     Stored{.new_name = c.new_name,
                            .old_name = c.old_name,
                            .stamp = c.stamp,
                            .attributes = c.attributes},
                     &vtx),
              0);
    EXPECT_TRUE(vtx == expected);
    Info info;
    ASSERT_EQ(Inspect(vtx, &info), 0);
    // The stamp and attributes are read back too, so that a value lost in the same way by both
    // writers would show.
    EXPECT_EQ(info.stamp, c.stamp);
    EXPECT_EQ(info.attributes, c.attributes);
  }
}

// The header's bytes changed one at a time (with its checksum left or set
// right), the file cut at every length, a stream byte changed, an old file
// a byte short or a byte different: the library gives what `verto x` does.
TEST(LibraryApplyTest, AgreesWithExtractOnDamagedFilesAndWrongOldFiles) {
  // The inputs are all gathered first and then run through one loop, so each kind of damage gets
  // the same comparisons.
  std::vector<std::pair<Bytes, Bytes>> inputs;  // Difference file, old file.
  std::set<int> seen;
  for (const fuzz::SeedPair& seed : fuzz::SeedPairs()) {
    if (seed.name == "large") continue;  // Its stream is covered by large-older.
    const Bytes& vtx = seed.vtx;
    inputs.emplace_back(vtx, seed.old_file);
    if (!seed.old_file.empty()) {
      // One byte less changes the size, which is checked before the CRC-16. The copy below keeps
      // the size and flips a single bit, which a CRC-16 always notices, so it gets past the size
      // check and fails the next one.
      inputs.emplace_back(vtx, Bytes(seed.old_file.begin(), seed.old_file.end() - 1));
      Bytes changed = seed.old_file;
      changed[changed.size() / 2] ^= 0x40;
      inputs.emplace_back(vtx, changed);
    }
    Info info;
    // The undamaged file has to be readable, since the places to damage are taken from its own
    // header.
    ASSERT_EQ(Inspect(vtx, &info), 0) << seed.name;
    const std::size_t header_at = info.lead_block;
    const std::size_t header_end = info.stream_offset;
    // Set the checksum of the header in damaged right again.
    auto fix_checksum = [header_at](Bytes& damaged) {
      // The header's first byte counts the bytes after the first two, and its second byte is their
      // sum modulo 256: a sum of 0x1234 is stored as 0x34.
      const std::size_t size = damaged[header_at];
      // A size byte that reaches past the end leaves nothing to sum; false tells the caller that
      // the checksum is as it was.
      if (header_at + 2 + size > damaged.size()) return false;
      unsigned sum = 0;
      for (std::size_t i = header_at + 2; i < header_at + 2 + size; ++i) sum += damaged[i];
      damaged[header_at + 1] = static_cast<std::uint8_t>(sum);
      return true;
    };
    // Other programs' methods and versions.
    for (const std::string_view method : {"-VZ12", "-lh5-", "-VT7-", "-VX6-", "-Vs--"}) {
      Bytes damaged = vtx;
      // The method is the five characters from the third header byte on. The checksum is set right
      // afterwards so that the method itself is judged and not the sum.
      std::memcpy(damaged.data() + header_at + 2, method.data(), method.size());
      fix_checksum(damaged);
      inputs.emplace_back(damaged, seed.old_file);
    }
    // The range starts at 0 and not at header_at, so the bytes of a lead block are changed too.
    for (std::size_t at = 0; at < header_end; ++at) {
      for (const std::uint8_t value :
           {std::uint8_t(vtx[at] ^ 1), std::uint8_t('H'), std::uint8_t('Z'), std::uint8_t('X'),
            std::uint8_t('7'), std::uint8_t(17), std::uint8_t('l'), std::uint8_t(0)}) {
        // Where the value equals the byte already there the copy is undamaged, which does no harm:
        // both sides still have to agree on it.
        Bytes damaged = vtx;
        damaged[at] = value;
        // The input stores its own copy, so setting the checksum right below does not alter this
        // one. A byte behind the checksum thus gives two inputs: one with a wrong sum, and one
        // whose damage gets past the sum to the later checks.
        inputs.emplace_back(damaged, seed.old_file);
        // The size byte and the checksum byte are left out: writing a new checksum over a changed
        // one would only undo the damage.
        if (at > header_at + 1 && fix_checksum(damaged))
          inputs.emplace_back(damaged, seed.old_file);
      }
    }
    // Lengths up to 64 are each tried and longer ones ever more sparsely, to keep the number of
    // runs down: the step is 2 at 64 and 11 at 640.
    for (std::size_t length = 0; length < vtx.size(); length += 1 + length / 64) {
      inputs.emplace_back(Bytes(vtx.begin(), vtx.begin() + length), seed.old_file);
    }
    // The last byte, the end mark, is left alone. The step is a fifth of what remains, plus one,
    // so 100 bytes before the end it is 21, and the changes crowd together towards the end of the
    // stream.
    for (std::size_t at = header_end; at + 1 < vtx.size(); at += 1 + (vtx.size() - at) / 5) {
      Bytes damaged = vtx;
      damaged[at] ^= 0x5A;
      inputs.emplace_back(damaged, seed.old_file);
    }
  }
  for (const auto& [vtx, old_file] : inputs) {
    const Extracted expected = CommandExtract(vtx, old_file);
    // The byte put in first has to be gone afterwards, whether the apply succeeds or fails.
    Bytes rebuilt = {9};
    const int number = Apply(vtx, old_file, &rebuilt);
    // This stops at the first disagreement, as one fault would otherwise be reported for a great
    // many inputs.
    ASSERT_EQ(number, expected.number);
    ASSERT_TRUE(rebuilt == expected.new_file);
    Info info;
    const int inspected = Inspect(vtx, &info);
    // Inspect reads the header alone. It either refuses with the same number as Apply or accepts a
    // file that Apply gives up later, over the old file or the stream.
    EXPECT_TRUE(inspected == number || (inspected == 0 && number >= 44)) << inspected;
    seen.insert(number);
  }
  // Every way Extract can refuse or fail is among them, and has a text.
  for (const int number : {0, 41, 42, 44, 45, 46, 48, 49, 50, 51, 52, 53}) {
    // This guards the inputs themselves: if a change to the seeds stopped producing one of these
    // numbers, the comparisons above would still pass without testing it.
    EXPECT_TRUE(seen.count(number)) << number;
  }
  // Each number seen has a text exactly when it is not 0.
  for (const int number : seen) EXPECT_EQ(Message(number).empty(), number == 0) << number;
}

TEST(LibraryApplyTest, PiecesComeInOrderAndASinkThatRefusesStopsWith46) {
  const NamedPair pair = TestPairs().back();  // Some 100,000 bytes.
  Bytes vtx;
  ASSERT_EQ(Create(pair.old_file, pair.new_file, DefaultStored(), &vtx), 0);
  Bytes joined;
  std::size_t pieces = 0;
  // This sink accepts everything, so it shows the normal run: the pieces joined in the order they
  // come have to give the new file.
  ASSERT_EQ(Apply(vtx, pair.old_file,
                  [&](std::span<const std::uint8_t> piece) {
                    EXPECT_LE(piece.size(), VTX_MAX_PIECE);
                    joined.insert(joined.end(), piece.begin(), piece.end());
                    ++pieces;
                    return true;
                  }),
            0);
  EXPECT_TRUE(joined == pair.new_file);
  // This is the size divided by the largest piece, rounded up: 100,000 bytes make 4 pieces, three
  // full ones and one of 1,696 bytes. More would mean that pieces are handed over before they are
  // full.
  EXPECT_EQ(pieces, (pair.new_file.size() + VTX_MAX_PIECE - 1) / VTX_MAX_PIECE);

  std::size_t taken = 0;
  // The sink accepts the first two pieces and refuses the third, so the new file has to have at
  // least three.
  EXPECT_EQ(Apply(vtx, pair.old_file, [&](std::span<const std::uint8_t>) { return ++taken < 3; }),
            46);
  // A count of exactly 3 shows that the sink is not called again after it has refused.
  EXPECT_EQ(taken, 3u);

  // Through C, with a context.
  struct Context {
    Bytes bytes;
    // The number of pieces to accept before refusing; -1 refuses none.
    int refuse_at = -1;
  } context;
  // A lambda that captures nothing converts to a C function pointer, so its state has to travel
  // through the context pointer.
  auto piece = [](void* raw, const uint8_t* data, size_t size) {
    auto* c = static_cast<Context*>(raw);
    // The value before the decrement is compared: starting at 0 the first call refuses, while
    // starting at -1 the count moves away from 0.
    if (c->refuse_at-- == 0) return 1;
    c->bytes.insert(c->bytes.end(), data, data + size);
    return 0;
  };
  EXPECT_EQ(vtx_apply_pieces(vtx.data(), vtx.size(), pair.old_file.data(), pair.old_file.size(),
                             piece, &context),
            0);
  EXPECT_TRUE(context.bytes == pair.new_file);
  // The context is made new, since the first run has filled bytes and counted refuse_at down.
  context = Context{.bytes = {}, .refuse_at = 0};
  EXPECT_EQ(vtx_apply_pieces(vtx.data(), vtx.size(), pair.old_file.data(), pair.old_file.size(),
                             piece, &context),
            46);
}

// A stream that stands for more or fewer bytes than the header's new size
// gives 48, as in Extract, and the sink is never handed more than that size:
// 4,000 large copies (some 65 MB) under a header of 1,000 bytes, whose
// CRC-16 is that of those 1,000, give 1,000 bytes and 48.
TEST(LibraryApplyTest, AResultOfAnotherSizeIs48AndNeverLongerThanTheHeaderSays) {
  const Bytes old = test_support::RandomBytes(20000, 51);
  // One token that copies the longest run from the start of the old file. Its output is therefore
  // the first kMaxLargeRun bytes of old, which the checksums below rely on.
  const auto copy = format::PackCopyToken(format::TokenLayout::kLarge, 0, format::kMaxLargeRun);
  // Number of copies and header size: far too much output, output one byte short, and an exact
  // fit. The last case shows that the hand-made file is valid apart from its size.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {4000, 1000}, {1, format::kMaxLargeRun + 1}, {1, format::kMaxLargeRun}};
  for (const auto& [copies, new_size] : cases) {
    SCOPED_TRACE(std::to_string(copies) + " copies, " + std::to_string(new_size) + " bytes");
    test_support::VtxFields fields;
    fields.new_name = "NEW.COM";
    fields.old_name = "OLD.ORG";
    fields.old_size = static_cast<std::uint32_t>(old.size());
    fields.old_crc = test_support::CrcOf(old);
    fields.position_bits = format::kLargePositionBits;
    fields.length_bits = format::kLargeLengthBits;
    fields.new_size = new_size;
    for (std::uint32_t i = 0; i < copies; ++i) {
      // A flag byte stands before each group of eight tokens, and 0 marks all eight as copies;
      // 4,000 copies take 500 such bytes.
      if (i % 8 == 0) fields.stream.push_back(0);
      fields.stream.insert(fields.stream.end(), copy.begin(), copy.end());
    }
    // The bytes that can come out: 1,000 in the first case, where the header's size is the limit,
    // and one full run in the other two, where the stream is.
    const std::size_t made = std::min<std::size_t>(new_size, format::kMaxLargeRun);
    // The CRC-16 is that of the bytes really produced, so it matches in each case and only the
    // wrong size can lead to 48.
    fields.new_crc = test_support::CrcOf(std::span(old).first(made));
    const Bytes vtx = test_support::Vtx(fields);
    const bool right = new_size == format::kMaxLargeRun;
    std::size_t handed = 0;
    EXPECT_EQ(Apply(vtx, old,
                    [&](std::span<const std::uint8_t> piece) {
                      handed += piece.size();
                      return true;
                    }),
              right ? 0 : 48);
    // The sink gets the bytes up to the limit even when the result is 48, while the vector below
    // ends up empty for the same input.
    EXPECT_EQ(handed, made);
    Bytes rebuilt = {1};
    EXPECT_EQ(Apply(vtx, old, &rebuilt), right ? 0 : 48);
    EXPECT_EQ(rebuilt.size(), right ? made : 0u);
    // The program has to come to the same verdict, so the rule on sizes is not one of the library
    // alone.
    EXPECT_EQ(CommandExtract(vtx, old).number, right ? 0 : 48);
  }
}

// An old file of 2 GiB or more has no size DOS can hold: 44, never a size
// of 0 that passes for the empty old file the difference file was made
// from (its zeros have that CRC-16, 0, too). The 3 GiB are mapped, not made.
TEST(LibraryApplyTest, AnOldFileOf2GiBOrMoreIs44) {
  // The 3 is made a size_t before the shift, since 3 << 30 does not fit an int. The size is above
  // the 2 GiB limit yet below 4 GiB, so it would still fit 32 unsigned bits.
  constexpr std::size_t kThreeGiB = std::size_t{3} << 30;
#ifdef _WIN32
  // Fresh pages read as zeros, which this test relies on for the contents of the old file.
  void* mapped = VirtualAlloc(nullptr, kThreeGiB, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  if (mapped == nullptr) GTEST_SKIP() << "SKIPPED: 3 GiB of address space cannot be mapped";
#else
  // An anonymous mapping reads as zeros. Without a reservation, and for reading only, it needs
  // address space but no 3 GiB of memory or swap.
  void* mapped =
      mmap(nullptr, kThreeGiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) GTEST_SKIP() << "SKIPPED: 3 GiB of address space cannot be mapped";
#endif
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(mapped), kThreeGiB);
  Bytes vtx;
  // The empty old file has size 0 and CRC-16 0, so the header asks for the very values that a
  // wrongly measured huge file of zeros would show.
  ASSERT_EQ(Create({}, ToBytes("a new file made from nothing"), DefaultStored(), &vtx), 0);
  Bytes rebuilt = {1};
  // 44 is the number for a wrong size, so the apply ends there and not at the CRC-16 check.
  EXPECT_EQ(Apply(vtx, huge, &rebuilt), 44);
  EXPECT_TRUE(rebuilt.empty());
  Bytes made = {1};
  // Create refuses the same old file with the same number; 31 is kept for a new file that is too
  // large.
  EXPECT_EQ(Create(huge, ToBytes("new"), DefaultStored(), &made), 44);
#ifdef _WIN32
  // MEM_RELEASE frees the whole region and requires a size of 0, unlike munmap, which wants the
  // length.
  VirtualFree(mapped, 0, MEM_RELEASE);
#else
  munmap(mapped, kThreeGiB);
#endif
}

TEST(LibraryInspectTest, ReadsLeadBlockOlderLayoutAndTheStamp) {
  for (const fuzz::SeedPair& seed : fuzz::SeedPairs()) {
    SCOPED_TRACE(seed.name);
    Info info;
    ASSERT_EQ(Inspect(seed.vtx, &info), 0);
    // One seed starts with a lead block of 8 bytes; in the others the header is at the start of
    // the file.
    EXPECT_EQ(info.lead_block, seed.name == "fox-lead" ? 8 : 0);
    EXPECT_EQ(info.older_header, seed.name == "large-older");
    EXPECT_EQ(info.new_name, "NEW.COM");
    EXPECT_EQ(info.old_name, "OLD.ORG");
    EXPECT_EQ(info.stamp, files::FakeDos::kDefaultStamp);
    EXPECT_EQ(info.new_size, seed.new_file.size());
    // Each seed is applied as well, so a header that reads well but leads to the wrong place for
    // the stream would show here.
    Bytes rebuilt;
    EXPECT_EQ(Apply(seed.vtx, seed.old_file, &rebuilt), 0);
    EXPECT_TRUE(rebuilt == seed.new_file);

    vtx_info c_info;
    ASSERT_EQ(vtx_inspect(seed.vtx.data(), seed.vtx.size(), &c_info), 0);
    EXPECT_EQ(c_info.new_name, info.new_name);
    EXPECT_EQ(c_info.old_name, info.old_name);
    // The six numbers are widened to one type and compared as lists, so a failure shows them side
    // by side.
    EXPECT_EQ((std::vector<std::uint64_t>{c_info.new_size, c_info.old_size, c_info.new_crc,
                                          c_info.old_crc, c_info.stamp, c_info.attributes}),
              (std::vector<std::uint64_t>{info.new_size, info.old_size, info.new_crc, info.old_crc,
                                          info.stamp, info.attributes}));
    EXPECT_EQ(c_info.large_layout, info.large_layout ? 1 : 0);
    EXPECT_EQ(c_info.older_header, info.older_header ? 1 : 0);
    EXPECT_EQ(c_info.lead_block, info.lead_block);
    // Both offsets count from the start of the file, lead block included, which the sum below
    // confirms for each seed.
    EXPECT_EQ(c_info.stream_offset, info.stream_offset);
    EXPECT_EQ(c_info.stream_size, info.stream_size);
    EXPECT_EQ(c_info.stream_offset + c_info.stream_size + 1, seed.vtx.size());
  }
  // 0x1ECF6000: 15 June 1995, 12:00:00; 0x58221883: 2 January 2024, 03:04:06.
  const DateTime a = SplitStamp(0x1ECF6000);
  // The date word 0x1ECF splits into 15, 6 and 15, that is 1980 + 15, June and the 15th. The time
  // word 0x6000 shifted right by 11 is hour 12.
  EXPECT_EQ((std::vector<int>{a.year, a.month, a.day, a.hour, a.minute, a.second}),
            (std::vector<int>{1995, 6, 15, 12, 0, 0}));
  vtx_date_time b;
  vtx_split_stamp(0x58221883, &b);
  // The time word 0x1883 holds hour 3, minute 4 and 3 steps of two seconds, hence second 6; the
  // date word 0x5822 holds year 44, month 1 and day 2.
  EXPECT_EQ((std::vector<int>{b.year, b.month, b.day, b.hour, b.minute, b.second}),
            (std::vector<int>{2024, 1, 2, 3, 4, 6}));
}

TEST(LibraryCApiTest, GivesTheCppResultsAndEmptyOutputsOnAnError) {
  const NamedPair pair = TestPairs()[1];  // small
  uint8_t* vtx = nullptr;
  size_t vtx_size = 0;
  // The names, stamp and attributes are those CommandCreate uses by default, as the result is
  // compared with its bytes next.
  ASSERT_EQ(vtx_create(pair.old_file.data(), pair.old_file.size(), pair.new_file.data(),
                       pair.new_file.size(), "old.org", "new.com", files::FakeDos::kDefaultStamp,
                       0x20, &vtx, &vtx_size),
            0);
  EXPECT_TRUE(Bytes(vtx, vtx + vtx_size) == CommandCreate(pair.old_file, pair.new_file));

  vtx_info info;
  ASSERT_EQ(vtx_inspect(vtx, vtx_size, &info), 0);
  EXPECT_STREQ(info.new_name, "NEW.COM");
  EXPECT_STREQ(info.old_name, "OLD.ORG");
  EXPECT_EQ(info.new_size, pair.new_file.size());
  EXPECT_EQ(info.old_size, pair.old_file.size());
  EXPECT_EQ(info.attributes, 0x20);
  EXPECT_EQ(info.large_layout, 0);
  EXPECT_EQ(info.older_header, 0);

  uint8_t* rebuilt = nullptr;
  size_t rebuilt_size = 0;
  ASSERT_EQ(
      vtx_apply(vtx, vtx_size, pair.old_file.data(), pair.old_file.size(), &rebuilt, &rebuilt_size),
      0);
  EXPECT_TRUE(Bytes(rebuilt, rebuilt + rebuilt_size) == pair.new_file);
  // This has to come before the pointer is overwritten below, which would lose the block.
  vtx_free(rebuilt);

  // A wrong old file, then no difference file at all.
  rebuilt = reinterpret_cast<uint8_t*>(&info);
  // Both outputs now hold stale values, and the pointer is one the test does not own. The failing
  // call has to replace them without freeing anything.
  rebuilt_size = 7;
  // The new file stands in for the old one. Its size differs from the size in the header, so the
  // answer is 44 before any CRC-16 is compared.
  EXPECT_EQ(
      vtx_apply(vtx, vtx_size, pair.new_file.data(), pair.new_file.size(), &rebuilt, &rebuilt_size),
      44);
  EXPECT_EQ(rebuilt, nullptr);
  EXPECT_EQ(rebuilt_size, 0u);
  // Without its first byte the file shows no header where one is looked for. The info still holds
  // the earlier good result, so the empty fields below show that it was reset.
  EXPECT_EQ(vtx_inspect(vtx + 1, vtx_size - 1, &info), 41);
  EXPECT_STREQ(info.new_name, "");
  EXPECT_EQ(info.new_size, 0u);
  // A null pointer with length 0 is an empty file and no bad argument, so the refusal is that of a
  // file without a header.
  EXPECT_EQ(vtx_inspect(nullptr, 0, &info), 41);
  vtx_free(vtx);

  // An empty new file with a null pointer for its bytes.
  ASSERT_EQ(vtx_create(nullptr, 0, nullptr, 0, "x", nullptr, 0, 0x20, &vtx, &vtx_size), 0);
  // The null old file of length 0 matches the empty one the difference file was made from, so the
  // apply succeeds with nothing in it.
  ASSERT_EQ(vtx_apply(vtx, vtx_size, nullptr, 0, &rebuilt, &rebuilt_size), 0);
  EXPECT_EQ(rebuilt_size, 0u);
  // A result of no bytes may be a null pointer, which free accepts, so the caller needs no special
  // case.
  vtx_free(rebuilt);
  vtx_free(vtx);
}

// The texts of the numbers the calls return, without the separator the
// program puts after the old file's name; none for any other number.
TEST(LibraryCApiTest, MessagesAreTheProgramsTextsOfTheNumbersReturned) {
  // These are the values of kReturned in library.cc, written out; a number added there has to be
  // added here too.
  const std::set<int> returned = {31, 38, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53};
  // The range goes below 0 and beyond 255 because Message looks a text up by a single byte: 297
  // and -215 would both turn into 41 if they were not sorted out first.
  for (int number = -300; number < 300; ++number) {
    SCOPED_TRACE(number);
    const std::string text = vtx_message(number);
    // The C string and the C++ view have to agree to the last character, which also shows that the
    // view ends at the NUL.
    EXPECT_EQ(Message(number), text);
    if (returned.count(number)) {
      std::string program = base::GetMessage(static_cast<std::uint8_t>(number));
      // The separator is taken off here as well; it belongs to how the program joins a file name
      // and a text.
      if (program.starts_with(": ")) program.erase(0, 2);
      EXPECT_EQ(text, program);
      EXPECT_FALSE(text.empty());
    } else if (number == VTX_BAD_ARGUMENT) {
      EXPECT_FALSE(text.empty());
    } else {
      EXPECT_EQ(text, "");
    }
  }
  EXPECT_STREQ(vtx_message(0), "");
  EXPECT_STREQ(vtx_message(41), "is not VTX file ?");
  EXPECT_STREQ(vtx_message(44), "Bad size of old file");
  EXPECT_STREQ(vtx_message(45), "Bad CRC of old file");
  EXPECT_EQ(VTX_BAD_ARGUMENT, kBadArgument);
  // The library's version and the program's come from two different macros, and this keeps them
  // equal.
  EXPECT_STREQ(vtx_version(), VERTO_VERSION);
  EXPECT_EQ(Version(), VERTO_VERSION);
}

// A null pointer where an output belongs, or a null buffer with a length,
// is refused with VTX_BAD_ARGUMENT; the outputs it has pointers for are
// left empty. Under the sanitizer build any access through them would show.
TEST(LibraryCApiTest, NullPointersAreRefusedNotFollowed) {
  const NamedPair pair = TestPairs()[1];
  Bytes good;
  ASSERT_EQ(Create(pair.old_file, pair.new_file, DefaultStored(), &good), 0);
  const uint8_t* vtx = good.data();
  const size_t vtx_size = good.size();
  const uint8_t* old_file = pair.old_file.data();
  const size_t old_size = pair.old_file.size();
  const uint8_t* new_file = pair.new_file.data();
  const size_t new_size = pair.new_file.size();
  // The calls that get this callback are refused before any piece exists, so it serves only as a
  // pointer that is not null.
  auto piece = [](void*, const uint8_t*, size_t) { return 0; };

  // Each output starts as garbage, to show it is emptied.
  vtx_info info;
  uint8_t* out = nullptr;
  size_t out_size = 0;
  auto spoil = [&] {
    // No byte is left at zero, so a field that reads as empty afterwards was written by the call.
    std::memset(&info, 0x5A, sizeof(info));
    // A pointer that is not null but points to memory the test owns: a call that leaves it alone
    // is noticed by the check for null.
    out = reinterpret_cast<uint8_t*>(&info);
    out_size = 99;
  };
  const struct {
    const char* what;
    // The calls capture by reference and run only in the loop, after spoil, so they see the
    // spoiled outputs.
    std::function<int()> call;
    // Which outputs the call still has a pointer for and so has to empty. An output passed as
    // null, or not used by the call, is false.
    bool empties_info, empties_out, empties_out_size;
  } cases[] = {
      {"inspect: no info", [&] { return vtx_inspect(vtx, vtx_size, nullptr); }, false, false,
       false},
      {"inspect: no difference file", [&] { return vtx_inspect(nullptr, 13, &info); }, true, false,
       false},
      {"apply: no place for the file",
       [&] { return vtx_apply(vtx, vtx_size, old_file, old_size, nullptr, &out_size); }, false,
       false, true},
      {"apply: no place for the size",
       [&] { return vtx_apply(vtx, vtx_size, old_file, old_size, &out, nullptr); }, false, true,
       false},
      {"apply: no difference file",
       [&] { return vtx_apply(nullptr, vtx_size, old_file, old_size, &out, &out_size); }, false,
       true, true},
      {"apply: no old file",
       [&] { return vtx_apply(vtx, vtx_size, nullptr, old_size, &out, &out_size); }, false, true,
       true},
      {"apply_pieces: no callback",
       [&] { return vtx_apply_pieces(vtx, vtx_size, old_file, old_size, nullptr, nullptr); }, false,
       false, false},
      {"apply_pieces: no difference file",
       [&] { return vtx_apply_pieces(nullptr, vtx_size, old_file, old_size, piece, nullptr); },
       false, false, false},
      {"apply_pieces: no old file",
       [&] { return vtx_apply_pieces(vtx, vtx_size, nullptr, old_size, piece, nullptr); }, false,
       false, false},
      {"create: no place for the file",
       [&] {
         // Only the place for the result is missing; all other arguments are good, so nothing else
         // can be the reason for the refusal.
         return vtx_create(old_file, old_size, new_file, new_size, "old.org", "new.com", 0, 0x20,
                           nullptr, &out_size);
       },
       false, false, true},
      {"create: no place for the size",
       [&] {
         return vtx_create(old_file, old_size, new_file, new_size, "old.org", "new.com", 0, 0x20,
                           &out, nullptr);
       },
       false, true, false},
      {"create: no old file",
       [&] {
         // The 13 is there only to be other than 0: a null pointer with length 0 would be accepted
         // as an empty file.
         return vtx_create(nullptr, 13, new_file, new_size, "old.org", "new.com", 0, 0x20, &out,
                           &out_size);
       },
       false, true, true},
      {"create: no new file",
       [&] {
         return vtx_create(old_file, old_size, nullptr, 13, "old.org", "new.com", 0, 0x20, &out,
                           &out_size);
       },
       false, true, true},
      {"C++ inspect: no info", [&] { return Inspect(good, nullptr); }, false, false, false},
      {"C++ apply: no vector", [&] { return Apply(good, pair.old_file, nullptr); }, false, false,
       false},
      {"C++ apply: no sink", [&] { return Apply(good, pair.old_file, PieceSink{}); }, false, false,
       false},
      {"C++ create: no vector",
       [&] { return Create(pair.old_file, pair.new_file, DefaultStored(), nullptr); }, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The outputs are spoiled anew for each case, as the one before may have emptied them.
    spoil();
    EXPECT_EQ(c.call(), VTX_BAD_ARGUMENT);
    if (c.empties_info) {
      EXPECT_STREQ(info.new_name, "");
      EXPECT_EQ(info.new_size, 0u);
      EXPECT_EQ(info.stream_size, 0u);
    }
    if (c.empties_out) {
      EXPECT_EQ(out, nullptr);
    }
    if (c.empties_out_size) {
      EXPECT_EQ(out_size, 0u);
    }
  }
  // The function returns nothing, so the test is that this call comes back at all.
  vtx_split_stamp(0x58221883, nullptr);  // Ignored.
}

// The stamp `verto c` stores for a modification time, in the zone of TZ:
// POSIX zone strings, so that no zone data need be installed.
TEST(LibraryStampTest, StampFromTimeIsTheLocalDosStamp) {
#ifdef _WIN32
  GTEST_SKIP() << "the C runtime of Windows has no setenv and takes neither times before 1970 "
                  "nor these POSIX zone rules; the Win32 host's stamps are shown by its own tests";
#else
  const char* saved = std::getenv("TZ");
  // The text is copied because the pointer from getenv may no longer be valid after setenv. An
  // unset TZ is kept apart from an empty one, as the two are put back differently.
  const std::optional<std::string> saved_tz =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  // POSIX zones count westwards: "JST-9" is nine hours ahead of UTC and "EST5" five behind. So
  // 03:04:06 becomes 12:04:06 in the first, and 22:04:06 of the day before in the second.
  const struct {
    const char* tz;
    std::time_t when;
    std::uint32_t stamp;
  } cases[] = {
      {"UTC0", 1704164646, 0x58221883},                      // 2024-01-02 03:04:06
      {"UTC0", 1704164647, 0x58221883},                      // an odd second goes down
      {"JST-9", 1704164646, 0x58226083},                     // 2024-01-02 12:04:06
      {"EST5", 1704164646, 0x5821B083},                      // 2024-01-01 22:04:06
      {"UTC0", 315532800, 0x00210000},                       // 1980-01-01 00:00:00, the earliest
      {"UTC0", 315532799, 0x00210000},                       // 1979-12-31 23:59:59
      {"JST-9", 315500400, 0x00210000},                      // 1980-01-01 00:00:00 there
      {"UTC0", 0, 0x00210000},                               // 1970
      {"UTC0", -86400, 0x00210000},                          // 1969
      {"UTC0", 2335219199, 0x7F9FBF7D},                      // 2043-12-31 23:59:58
      {"UTC0", 2335219200, 0x80210000},                      // 2044-01-01, the date's top bit set
      {"UTC0", 4354819199, 0xFF9FBF7D},                      // 2107-12-31 23:59:59, the latest
      {"UTC0", 4354819200, 0xFF9FBF7D},                      // 2108-01-01 00:00:00
      {"UTC0", std::numeric_limits<std::time_t>::max(), 0},  // no year the host can give
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.when));
    ASSERT_EQ(setenv("TZ", c.tz, 1), 0);
    // The C library reads TZ again here, so that the conversion to local time uses this case's
    // zone and not the last one's.
    tzset();
    EXPECT_EQ(vtx_stamp_from_time(c.when), c.stamp);
    EXPECT_EQ(StampFromTime(c.when), c.stamp);
  }
  // The environment belongs to the whole process, so the zone is put back for the tests that run
  // later.
  if (saved_tz) {
    setenv("TZ", saved_tz->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
#endif
}

// Under the sanitizer build this is a check for shared state too.
TEST(LibraryThreadsTest, CallsOnManyThreadsAtOnceGiveTheSameBytes) {
  const std::vector<NamedPair> pairs = TestPairs();
  // The expected files are made on this thread alone, before any other starts, so the threads are
  // compared with undisturbed results.
  std::vector<Bytes> expected;
  for (const NamedPair& pair : pairs) {
    Bytes vtx;
    ASSERT_EQ(Create(pair.old_file, pair.new_file, DefaultStored(), &vtx), 0);
    expected.push_back(std::move(vtx));
  }
  // The threads only count their failures in an atomic, and the test judges the sum once they have
  // ended.
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs; the rest
    // is only read, apart from the atomic.
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        // Each thread goes through all the pairs but starts at another one, so different inputs
        // are worked on at the same time: with 5 pairs thread 3 would take 3, 4, 0, 1, 2.
        const std::size_t i = (k + t) % pairs.size();
        Bytes vtx, rebuilt;
        Info info;
        if (Create(pairs[i].old_file, pairs[i].new_file, DefaultStored(), &vtx) != 0 ||
            vtx != expected[i] || Inspect(vtx, &info) != 0 ||
            Apply(vtx, pairs[i].old_file, &rebuilt) != 0 || rebuilt != pairs[i].new_file) {
          ++wrong;
        }
      }
    });
  }
  // The threads use this function's locals by reference, so they have to end before it returns.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// Running out of memory at any allocation of a call gives 38 and empty
// outputs, never an abort; with enough memory the result is right.
TEST(LibraryMemoryTest, AllocationFailureAnywhereIs38) {
  const NamedPair pair = TestPairs()[1];
  // This is made while allocations are unlimited. It is the expected result of both ways to create
  // and the input of both ways to apply.
  Bytes good_vtx;
  ASSERT_EQ(Create(pair.old_file, pair.new_file, DefaultStored(), &good_vtx), 0);
  enum Call { kCreate, kApply, kApplyC, kCreateC };
  for (const Call call : {kCreate, kApply, kApplyC, kCreateC}) {
    bool finished = false;
    // Each round allows one more allocation than the last, so the failure moves through the call
    // step by step until the call gets by with what it is given.
    for (long n = 0; !finished; ++n) {
      Bytes out;
      // A pointer that is not null, and a size of 1 below, show whether a failing C call really
      // clears its outputs.
      uint8_t* c_out = reinterpret_cast<uint8_t*>(&out);
      size_t c_size = 1;
      // The countdown starts right before the call, with all of the test's own data already made,
      // so that the allocations counted are those of the call.
      t_allocations_left = n;
      int number = -1;
      switch (call) {
        case kCreate:
          number = Create(pair.old_file, pair.new_file, DefaultStored(), &out);
          break;
        case kApply:
          number = Apply(good_vtx, pair.old_file, &out);
          break;
        // The C calls add a buffer from malloc or realloc, which the countdown does not see; the
        // failures made here are those of operator new underneath.
        case kApplyC:
          number = vtx_apply(good_vtx.data(), good_vtx.size(), pair.old_file.data(),
                             pair.old_file.size(), &c_out, &c_size);
          break;
        case kCreateC:
          number = vtx_create(pair.old_file.data(), pair.old_file.size(), pair.new_file.data(),
                              pair.new_file.size(), "old.org", "new.com",
                              files::FakeDos::kDefaultStamp, 0x20, &c_out, &c_size);
          break;
      }
      // A count above 0 means the call ended without meeting a failure, so larger values of n
      // would show nothing new.
      finished = t_allocations_left > 0;  // The call needed fewer than n.
      // Failures are switched off before the checks, since the test framework and the copy below
      // allocate memory themselves.
      t_allocations_left = -1;
      if (call == kApplyC || call == kCreateC) {
        if (number == 0) {
          // The C result is copied into out so that the checks below serve the C and C++ calls
          // alike.
          out.assign(c_out, c_out + c_size);
          vtx_free(c_out);
        } else {
          EXPECT_TRUE(c_out == nullptr && c_size == 0) << n;
        }
      }
      if (number != 0) {
        // 38 is the only error allowed. The assertion stops the test, because a call that kept
        // failing with another number might never end the loop.
        ASSERT_EQ(number, 38) << "call " << call << " allocation " << n;
        EXPECT_TRUE(out.empty());
      } else {
        EXPECT_TRUE(out == (call == kCreate || call == kCreateC ? good_vtx : pair.new_file));
        // A call that needs exactly n allocations succeeds with the count at 0, which the test
        // above does not notice, so success ends the loop as well.
        finished = true;
      }
    }
  }
}

}  // namespace
}  // namespace vtx
