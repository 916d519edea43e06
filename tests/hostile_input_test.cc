// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Damaged and hostile difference files extracted by the real program on the
// real file system: bit flips, truncations at every length, altered header
// fields with the checksum mended, altered packed sizes and name lengths,
// names that reach out of the directory, lead blocks. Every run must end
// within seconds with an exit code the program defines, and nothing outside
// its directory may change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/token_stream.h"
#include "testing/run_verto.h"
#include "testing/vtx_file.h"

namespace verto {
namespace {

namespace fs = std::filesystem;
using test_support::Bytes;
using test_support::ReadFile;
using test_support::WriteFile;

// A hang guard, not a speed check: a damaged file ends in well under a
// second, and the limit leaves room for a loaded machine under the sanitizers.
constexpr auto kTimeLimit = std::chrono::seconds(60);

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

int RunQuietly(const fs::path& dir, const std::vector<std::string>& args) {
  return test_support::RunVerto(dir, args, kTimeLimit).exit_code;
}

bool IsDefinedExit(int code) {
  return code == 0 || code == 2 || code == 29 || (code >= 31 && code <= 39) ||
         (code >= 41 && code <= 53);  // 48 included: a result with a wrong CRC-16.
}

// Path -> contents of every file below root, the directories included.
std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : Bytes{};
  }
  return tree;
}

std::uint8_t HeaderSum(const Bytes& vtx, std::size_t start) {
  std::uint8_t sum = 0;
  for (std::size_t i = start + 2; i < start + 2 + vtx[start] && i < vtx.size(); ++i) sum += vtx[i];
  return sum;
}

void Mend(Bytes& vtx) {
  if (vtx.size() > 2) vtx[1] = HeaderSum(vtx, 0);
}

void Put32(Bytes& vtx, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) vtx[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The stored new name replaced: the header shrinks or grows with it.
Bytes WithNewName(const Bytes& vtx, const std::string& name) {
  const std::size_t n = vtx[21];
  Bytes out(vtx.begin(), vtx.begin() + 21);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), vtx.begin() + 22 + n, vtx.end());
  out[0] = static_cast<std::uint8_t>(vtx[0] - n + name.size());
  Mend(out);
  return out;
}

// The same for the old name in the extension block.
Bytes WithOldName(const Bytes& vtx, const std::string& name) {
  const std::size_t k = 22 + vtx[21];
  const std::size_t m = vtx[k + 9];
  Bytes out(vtx.begin(), vtx.begin() + k + 9);
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), vtx.begin() + k + 10 + m, vtx.end());
  out[0] = static_cast<std::uint8_t>(vtx[0] - m + name.size());
  Mend(out);
  return out;
}

std::vector<Bytes> Mutations(const Bytes& vtx) {
  std::vector<Bytes> cases;
  const std::size_t header_end = 2 + vtx[0] + 3;
  for (std::size_t at = 0; at < vtx.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      if (at >= header_end && bit > 0) break;  // In the stream one flip a byte.
      Bytes flipped = vtx;
      flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
      // A flip the checksum covers only fails the probe: mend it instead.
      if (at >= 2 && at < 2 + std::size_t{vtx[0]}) Mend(flipped);
      cases.push_back(flipped);
    }
  }
  for (std::size_t length = 0; length < vtx.size(); ++length) {
    cases.emplace_back(vtx.begin(), vtx.begin() + length);
  }
  for (std::uint32_t packed :
       {0u, 1u, 5u, 0x7FFFu, 0x8000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    Bytes altered = vtx;
    Put32(altered, 7, packed);
    Mend(altered);
    cases.push_back(altered);
  }
  const std::size_t k = 22 + vtx[21];
  for (const int value : {0, 1, 12, 13, 40, 255}) {
    const auto length = static_cast<std::uint8_t>(value);
    Bytes altered = vtx;
    altered[21] = length;
    Mend(altered);
    cases.push_back(altered);
    altered = vtx;
    altered[k + 9] = length;
    Mend(altered);
    cases.push_back(altered);
    altered = vtx;
    altered[0] = length;
    Mend(altered);
    cases.push_back(altered);
  }
  for (const char* name : {"../BAIT.COM", "..", ".", "/BAIT.COM", "\\BAIT.COM", "A:BAIT.COM",
                           "SUB/X.COM", "..\\..\\X", "LZSS_WRK.)1(", "NEW.VTX", ""}) {
    cases.push_back(WithNewName(vtx, name));
    cases.push_back(WithOldName(vtx, name));
  }
  for (const int lead : {0, 5, 1048, 1049}) {
    Bytes led = {0x1A, static_cast<std::uint8_t>(lead & 0xFF),
                 static_cast<std::uint8_t>(lead >> 8)};
    led.resize(static_cast<std::size_t>(3 + lead), 'L');
    led.insert(led.end(), vtx.begin(), vtx.end());
    cases.push_back(led);
  }
  return cases;
}

TEST(HostileInput, EveryDamagedDifferenceFileEndsCleanlyInItsDirectory) {
  const fs::path root = fs::temp_directory_path() / ("verto_hostile_" + std::to_string(getpid()));
  fs::remove_all(root);
  const fs::path work = root / "work";
  fs::create_directories(work);
  WriteFile(root / "BAIT.COM", Text("outside the directory"));

  std::string old_text;
  for (int i = 0; i < 12; ++i) old_text += "The quick brown fox jumps over the lazy dog. ";
  std::string new_text = old_text;
  new_text.replace(100, 30, "a lazy dog jumps over the fox!");
  new_text += "and a new ending";
  WriteFile(work / "NEW.ORG", Text(old_text));
  WriteFile(work / "NEW.COM", Text(new_text));
  ASSERT_EQ(RunQuietly(work, {"c", "NEW.ORG", "NEW.COM"}), 0);
  const Bytes vtx = ReadFile(work / "NEW.VTX");
  ASSERT_GT(vtx.size(), 60u);

  const std::vector<Bytes> cases = Mutations(vtx);
  int clean_extracts = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::remove_all(work);
    fs::create_directories(work / "SUB");
    WriteFile(work / "NEW.ORG", Text(old_text));
    WriteFile(work / "NEW.VTX", cases[i]);
    const auto outside = Tree(root);
    const int exit_code = RunQuietly(work, {"x", "NEW"});
    SCOPED_TRACE("case " + std::to_string(i) + ", exit code " + std::to_string(exit_code));
    ASSERT_TRUE(IsDefinedExit(exit_code));
    clean_extracts += exit_code == 0 ? 1 : 0;
    auto after = Tree(root);
    std::erase_if(
        after, [&](const auto& entry) { return entry.first.rfind(work.string() + "/", 0) == 0; });
    auto before = outside;
    std::erase_if(
        before, [&](const auto& entry) { return entry.first.rfind(work.string() + "/", 0) == 0; });
    ASSERT_EQ(after, before) << "something outside the directory changed";
  }
  EXPECT_GT(clean_extracts, 0);
  fs::remove_all(root);
}

// The bytes of a run's output that a terminal would take for a command:
// every byte below 0x20 but the line ends, BEL and the backspaces that erase
// the prompt, and 0x7F.
bool HasControlBytes(const std::string& output) {
  for (const unsigned char c : output) {
    if ((c < 0x20 && c != '\r' && c != '\n' && c != 0x07 && c != '\b') || c == 0x7F) return true;
  }
  return false;
}

// A result longer or shorter than the header's new size is as wrong as one
// with a wrong CRC-16 (48: deleted under X, kept under T), and the decoding
// stops as soon as it would pass that size: a stream of 4,000 large copies
// (some 65 MB) under a header of 1,000 bytes writes no more than those. The
// header's CRC-16 is that of the bytes the size allows, so only the size
// can tell.
TEST(HostileInput, AResultOfAnotherSizeThanTheHeadersIsWrongAndNeverLonger) {
  const Bytes old = test_support::RandomBytes(20000, 41);
  const auto copy = format::PackCopyToken(format::TokenLayout::kLarge, 0, format::kMaxLargeRun);
  struct Case {
    const char* label;
    std::uint32_t copies;    // Copies of the first 16,387 bytes of old.
    std::uint32_t new_size;  // As the header says.
  };
  const Case cases[] = {
      {"a stream for 65 MB, a header of 1,000 bytes", 4000, 1000},
      {"a stream for 16,387 bytes, a header of 16,386", 1, format::kMaxLargeRun - 1},
      {"a stream for 16,387 bytes, a header of 20,000", 1, 20000},
  };
  const fs::path root = fs::temp_directory_path() / ("verto_sizes_" + std::to_string(getpid()));
  for (const Case& c : cases) {
    test_support::VtxFields fields;
    fields.old_size = static_cast<std::uint32_t>(old.size());
    fields.old_crc = test_support::CrcOf(old);
    fields.position_bits = format::kLargePositionBits;
    fields.length_bits = format::kLargeLengthBits;
    fields.new_size = c.new_size;
    for (std::uint32_t i = 0; i < c.copies; ++i) {
      if (i % 8 == 0) fields.stream.push_back(0);
      fields.stream.insert(fields.stream.end(), copy.begin(), copy.end());
    }
    const std::size_t made = std::min<std::size_t>(c.new_size, format::kMaxLargeRun);
    fields.new_crc = test_support::CrcOf(std::span(old).first(made));
    for (const std::string mode : {"x", "t"}) {
      SCOPED_TRACE(std::string(c.label) + ", " + mode);
      fs::remove_all(root);
      fs::create_directories(root);
      WriteFile(root / "TEST.ORG", old);
      WriteFile(root / "TEST.VTX", test_support::Vtx(fields));
      const test_support::VertoRun run = test_support::RunVerto(root, {mode, "test"}, kTimeLimit);
      EXPECT_EQ(run.exit_code, 48) << run.output;
      EXPECT_NE(run.output.find("CRC Error : Fatal Error!!"), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("CONGRATULATION"), std::string::npos) << run.output;
      EXPECT_EQ(fs::exists(root / "TEST.COM"), mode == "t");
      if (mode == "t") {
        const Bytes kept = ReadFile(root / "TEST.COM");
        EXPECT_EQ(kept.size(), made);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), old.begin()));
      }
    }
  }
  fs::remove_all(root);
}

TEST(HostileInput, StoredNamesWithControlBytesAreNeverShownNorMade) {
  const fs::path root = fs::temp_directory_path() / ("verto_control_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string old_text(300, 'o');
  std::string new_text = old_text;
  new_text.replace(100, 10, "0123456789");
  WriteFile(root / "NEW.ORG", Text(old_text));
  WriteFile(root / "NEW.COM", Text(new_text));
  ASSERT_EQ(RunQuietly(root, {"c", "NEW.ORG", "NEW.COM"}), 0);
  const Bytes vtx = ReadFile(root / "NEW.VTX");

  struct Case {
    bool old_name;  // Which stored name holds the bytes.
    int exit_code;
  };
  for (const std::string name : {"\x1B]0;OWNED\x07.COM", "NEW\x7F.COM", "\x1B[2J\\X.COM"}) {
    for (const Case c : {Case{false, 35}, Case{true, 31}}) {
      SCOPED_TRACE(::testing::PrintToString(name) + (c.old_name ? " as old name" : " as new name"));
      fs::remove_all(root);
      fs::create_directories(root);
      WriteFile(root / "NEW.VTX", c.old_name ? WithOldName(vtx, name) : WithNewName(vtx, name));
      // The file the stored name would name, planted with the right contents.
      const std::size_t dir_end = name.rfind('\\');
      const std::string planted = dir_end == std::string::npos ? name : name.substr(dir_end + 1);
      WriteFile(root / planted, Text(old_text));
      if (!c.old_name) WriteFile(root / "NEW.ORG", Text(old_text));
      const auto before = Tree(root);
      const test_support::VertoRun run = test_support::RunVerto(root, {"x", "NEW"}, kTimeLimit);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
      EXPECT_FALSE(HasControlBytes(run.output)) << ::testing::PrintToString(run.output);
      EXPECT_EQ(Tree(root), before);
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace verto
