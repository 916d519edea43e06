// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Create, then Extract, on the in-memory host over arbitrary old and new
// files. Checked: Create succeeds, and twice on the same files gives the
// same difference file byte for byte; the literal match search gives that
// same file too (where its exhaustive scan is cheap enough); Extract then
// rebuilds the new file byte for byte, with its date and time and its
// read-only attribute, and leaves no work file behind.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "create/create_command.h"
#include "files/fake_dos.h"
#include "files/file_services.h"
#include "fuzz/targets.h"
#include "image/old_image.h"
#include "shell/command_line.h"
#include "shell/console.h"
#include "shell/end_sequence.h"
#include "shell/program.h"

namespace verto::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Option bits of byte 0.
constexpr std::uint8_t kRoundTripGrowOld = 0x01;   // The old file grown past the small layout.
constexpr std::uint8_t kRoundTripGrowNew = 0x02;   // The new file grown (see below).
constexpr std::uint8_t kRoundTripReadOnly = 0x04;  // The new file is read-only.

constexpr std::size_t kPrefix = 3;
// One past the largest file of the small layout: a grown file takes the large one.
constexpr std::size_t kGrownSize = 65537;
// The new file is cut to this; a grown one is made from at most this much.
constexpr std::size_t kMaxNew = 16384;
// Beside a grown old file the new file is cut (or grown) to this: against
// 65,537 periodic bytes a longer one takes the search to its suffix-array
// fallback, about 40 ms a Create under the sanitizers and coverage.
constexpr std::size_t kMaxNewBesideGrown = 1024;
// The literal search scans the whole old file at every new position.
constexpr std::uint64_t kLiteralBudget = std::uint64_t{1} << 22;

constexpr char kOldName[] = "OLD.ORG";
constexpr char kNewName[] = "NEW.COM";
constexpr char kVtxName[] = "NEW.VTX";
constexpr std::uint32_t kNewStamp = 0x2B7A6C2E;  // 2001-11-26 13:33:28.

// bytes repeated to size bytes; zeros when there are none.
Bytes Grown(std::span<const std::uint8_t> bytes, std::size_t size) {
  Bytes out(size, 0);
  if (bytes.empty()) return out;
  for (std::size_t i = 0; i < size; ++i) out[i] = bytes[i % bytes.size()];
  return out;
}

void PutInputs(files::FakeDos& dos, const Bytes& old_file, const Bytes& new_file,
               std::uint16_t new_attributes) {
  dos.PutFile(std::string("/work/") + kOldName, old_file);
  dos.PutFile(std::string("/work/") + kNewName, new_file, kNewStamp, new_attributes);
}

bool NoWorkFileLeft(const files::FakeDos& dos) {
  for (const std::string& path : dos.ListFiles()) {
    if (path.rfind("/work/LZSS_", 0) == 0) return false;
  }
  return dos.open_file_count() == 0 && dos.held_directory_count() == 0;
}

// The difference file made by the program's own Create.
Bytes CreateByProgram(const Bytes& old_file, const Bytes& new_file, std::uint16_t attributes) {
  files::FakeDos dos;
  PutInputs(dos, old_file, new_file, attributes);
  const std::string tail = std::string("c ") + kVtxName + " " + kOldName + " " + kNewName;
  Check(shell::RunProgram(tail, dos) == 0, "Create failed");
  Check(NoWorkFileLeft(dos), "Create left a work file or a handle");
  const std::optional<Bytes> vtx = dos.GetFile(std::string("/work/") + kVtxName);
  Check(vtx.has_value(), "Create wrote no difference file");
  return *vtx;
}

// The difference file made by the Create command with the literal search.
Bytes CreateByLiteralSearch(const Bytes& old_file, const Bytes& new_file,
                            std::uint16_t attributes) {
  files::FakeDos dos;
  PutInputs(dos, old_file, new_file, attributes);
  files::FileServices files(dos);
  shell::Console console(dos);
  console.Open();
  image::OldImage image;
  std::uint16_t running_crc = 0;
  const std::string vtx = kVtxName;
  const std::string old_name = kOldName;
  const std::string new_name = kNewName;
  create::CreateContext context{.files = files,
                                .console = console,
                                .vtx_fname = vtx,
                                .old_fname = old_name,
                                .new_fname = new_name,
                                .path_separator = shell::PathSeparatorFor(dos.SwitchChar()),
                                .image = image,
                                .running_crc = running_crc,
                                .search = create::SearchKind::kLiteral,
                                .clock = [] { return std::int64_t{0}; }};
  const int exit_code =
      shell::RunToEnd(files, console, [&] { create::CreateCommand(context); }).exit_code;
  Check(exit_code == 0, "Create with the literal search failed");
  return dos.GetFile(std::string("/work/") + kVtxName).value_or(Bytes{});
}

}  // namespace

void FuzzRoundTrip(std::span<const std::uint8_t> data) {
  std::uint8_t prefix[kPrefix] = {};
  std::copy_n(data.begin(), std::min(data.size(), kPrefix), prefix);
  const std::span<const std::uint8_t> rest = data.subspan(std::min(data.size(), kPrefix));
  const std::uint8_t options = prefix[0];
  const std::size_t old_size = std::min<std::size_t>(prefix[1] | (prefix[2] << 8), rest.size());
  const std::span<const std::uint8_t> old_bytes = rest.first(old_size);
  const std::size_t max_new = options & kRoundTripGrowOld ? kMaxNewBesideGrown : kMaxNew;
  const std::span<const std::uint8_t> new_bytes =
      rest.subspan(old_size, std::min(rest.size() - old_size, max_new));
  const Bytes old_file = options & kRoundTripGrowOld ? Grown(old_bytes, kGrownSize)
                                                     : Bytes(old_bytes.begin(), old_bytes.end());
  const std::size_t grown_new = options & kRoundTripGrowOld ? kMaxNewBesideGrown : kGrownSize;
  const Bytes new_file = options & kRoundTripGrowNew ? Grown(new_bytes, grown_new)
                                                     : Bytes(new_bytes.begin(), new_bytes.end());
  const std::uint16_t attributes =
      files::kAttrArchive | (options & kRoundTripReadOnly ? files::kAttrReadOnly : 0);

  const Bytes vtx = CreateByProgram(old_file, new_file, attributes);
  Check(CreateByProgram(old_file, new_file, attributes) == vtx,
        "two encodes of the same files differ");
  if (std::uint64_t{old_file.size()} * new_file.size() <= kLiteralBudget) {
    Check(CreateByLiteralSearch(old_file, new_file, attributes) == vtx,
          "the indexed and the literal search give different difference files");
  }

  files::FakeDos dos;
  dos.PutFile(std::string("/work/") + kOldName, old_file);
  dos.PutFile(std::string("/work/") + kVtxName, vtx);
  Check(shell::RunProgram(std::string("x ") + kVtxName + " " + kOldName, dos) == 0,
        "Extract of a fresh difference file failed");
  const std::string rebuilt = std::string("/work/") + kNewName;
  Check(dos.GetFile(rebuilt) == new_file, "the rebuilt file differs from the new file");
  Check(dos.StampOf(rebuilt) == kNewStamp, "the rebuilt file has another date and time");
  Check(dos.AttributesOf(rebuilt) == attributes, "the rebuilt file has other attributes");
  Check(NoWorkFileLeft(dos), "Extract left a work file or a handle");
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzRoundTrip)
