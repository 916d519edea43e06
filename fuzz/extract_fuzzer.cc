// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The whole program run with X or T on the in-memory host, with arbitrary
// old-file and difference-file bytes (stored names included), and a break
// at any call. Checked after every run: the exit code is one the program gives, nothing outside
// /work changed, no file is left open, no work or replacement file is left behind, and a file that
// was there before is still there (under some name in /work) unless the user confirmed its
// replacement and the new version was kept.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/messages.h"
#include "files/fake_dos.h"
#include "format/header.h"
#include "fuzz/targets.h"
#include "shell/program.h"

namespace verto::fuzz {
namespace {

// Option bits of byte 0.
constexpr std::uint8_t kExtractModeT = 0x01;        // T instead of X.
constexpr std::uint8_t kExtractAnswerYes = 0x02;    // Y at the prompt, else N.
constexpr std::uint8_t kExtractNewExists = 0x04;    // Another file under the new name.
constexpr std::uint8_t kExtractMend = 0x08;         // Mend old size, old CRC and checksum.
constexpr std::uint8_t kExtractTailShift = 4;       // Bits 4-5: the command-line form.
constexpr std::uint8_t kExtractOldAtStored = 0x40;  // The old file under the stored old name.
constexpr std::uint8_t kExtractOldIsNew = 0x80;     // The old file under the stored new name.

constexpr std::size_t kPrefix = 5;
constexpr std::uint64_t kDiskRoom = 4 << 20;

const char* const kTails[] = {"x IN", "x IN.VTX OLD.BIN", "x IN.VTX OLD.BIN NEW.BIN", "IN"};

bool IsDefinedExit(int code) {
  // No break is requested here, so 255 cannot come; 1 belongs to Create.
  return code == 0 || code == 2 || code == 29 || (code >= 31 && code <= 39) ||
         (code >= 41 && code <= 53);
}

std::size_t HeaderStart(std::span<const std::uint8_t> vtx) {
  if (format::ProbeHeader(vtx)) return 0;
  const std::size_t lead = format::SkipLeadBlock(vtx);
  return lead;
}

bool StartsWithWorkPrefix(const std::string& name) {
  std::string upper = name.substr(0, 5);
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? c - 32 : c;
  return upper == "LZSS_";
}

bool InWork(const std::string& path) { return path.rfind("/work/", 0) == 0; }

}  // namespace

void FuzzExtract(std::span<const std::uint8_t> data) {
  std::uint8_t prefix[kPrefix] = {};
  std::copy_n(data.begin(), std::min(data.size(), kPrefix), prefix);
  const std::span<const std::uint8_t> rest = data.subspan(std::min(data.size(), kPrefix));
  const std::uint8_t options = prefix[0];
  const int break_at = prefix[1];
  const std::size_t old_size =
      std::min<std::size_t>(prefix[2] | (prefix[3] << 8) | (prefix[4] << 16), rest.size());
  const std::span<const std::uint8_t> old = rest.first(old_size);
  std::vector<std::uint8_t> vtx(rest.begin() + old_size, rest.end());
  if (options & kExtractMend) MendHeader(vtx, old);

  const std::string tail = std::string(options & kExtractModeT ? "t" : "x") +
                           (kTails[(options >> kExtractTailShift) & 3] + 1);
  const format::HeaderVerdict verdict =
      format::InterpretHeader(std::span(vtx).subspan(HeaderStart(vtx)));
  const std::string stored_new = verdict.error ? "" : verdict.info.new_name;
  const std::string stored_old = verdict.error ? "" : verdict.info.old_name;

  files::FakeDos dos;
  // Files outside the working directory that nothing may touch.
  dos.PutFile("/BAIT.COM", "bait at the root");
  dos.PutFile("/outside/IN.VTX", "a difference file elsewhere");
  dos.PutFile("/outside/OLD.BIN", old);
  dos.MakeDirectory("/work/SUB");
  dos.PutFile("/work/IN.VTX", vtx);
  dos.PutFile("/work/OLD.BIN", old);
  const std::string new_name = ((options >> kExtractTailShift) & 3) == 2 ? "NEW.BIN" : stored_new;
  if ((options & kExtractOldAtStored) && !stored_old.empty())
    dos.PutFile("/work/" + stored_old, old);
  if (!new_name.empty()) {
    if (options & kExtractOldIsNew) {
      dos.PutFile("/work/" + new_name, old);
    } else if (options & kExtractNewExists) {
      dos.PutFile("/work/" + new_name, "the version that is there now", 0x1E000000,
                  files::kAttrArchive);
    }
  }
  dos.PushKeys(options & kExtractAnswerYes ? "Y" : "N");
  dos.set_disk_capacity(dos.UsedDiskBytes() + kDiskRoom);
  if (break_at != 0) dos.RequestBreakAtCall(break_at);

  const auto before = dos.Snapshot();
  std::map<std::string, std::pair<std::uint32_t, std::uint16_t>> outside_marks;
  for (const auto& [path, bytes] : before) {
    if (!InWork(path)) outside_marks[path] = {*dos.StampOf(path), *dos.AttributesOf(path)};
  }

  const int exit_code = shell::RunProgram(tail, dos);
  const auto after = dos.Snapshot();

  const bool broken = break_at != 0 && !dos.break_pending();
  Check(IsDefinedExit(exit_code) || (broken && exit_code == 255),
        "an exit code the program does not define");
  Check(dos.open_file_count() == 0, "a file left open");
  Check(dos.held_directory_count() == 0, "a directory left held");
  for (const auto& [path, bytes] : before) {
    if (InWork(path)) continue;
    const auto it = after.find(path);
    Check(it != after.end() && it->second == bytes, "a file outside /work changed");
    Check(dos.StampOf(path) == outside_marks[path].first &&
              dos.AttributesOf(path) == outside_marks[path].second,
          "a stamp or attribute outside /work changed");
  }
  for (const auto& [path, bytes] : after) {
    Check(InWork(path) || before.count(path) != 0, "a file made outside /work");
  }
  const bool crc_error =
      dos.console_output().find(base::GetMessage(base::Msg::kCrcError)) != std::string::npos;
  // A new version is written beside its name and published in one step, so
  // a break, an error or a refusal leaves no replacement behind. Only a
  // result known to be wrong, under T, stays under its own name, beside the
  // file it must not replace.
  const bool kept_beside = (options & kExtractModeT) && crc_error;
  if (!kept_beside && !StartsWithWorkPrefix(stored_new) && !StartsWithWorkPrefix(stored_old)) {
    for (const auto& [path, bytes] : after) {
      Check(!StartsWithWorkPrefix(path.substr(path.rfind('/') + 1)),
            "a work or replacement file left behind");
    }
  }

  // An existing file goes only where the user confirmed it and a complete,
  // right new version took its name in one step.
  bool published_over = false;
  for (const files::FakeDos::Call& call : dos.calls()) {
    published_over = published_over || (call.kind == files::CallKind::kPublish && call.value == 1 &&
                                        call.result == files::DosError::kNone);
  }
  const bool answered_yes = (options & kExtractAnswerYes) && dos.keys_left() == 0;
  Check(!published_over || (answered_yes && !crc_error), "an unconfirmed or wrong replacement");
  const bool replaced = published_over;
  // Message 48 and exit code 48 come together (a break may still end the
  // run after the message).
  const bool crc_exit = exit_code == static_cast<int>(base::Msg::kCrcError);
  Check(crc_exit == crc_error || (broken && crc_error && exit_code == 255),
        "message 48 and exit code 48 disagree");
  if (!replaced) {
    std::multiset<std::vector<std::uint8_t>> contents;
    for (const auto& [path, bytes] : after) {
      if (InWork(path)) contents.insert(bytes);
    }
    for (const auto& [path, bytes] : before) {
      if (!InWork(path)) continue;
      const auto it = contents.find(bytes);
      Check(it != contents.end(), "a file that was there before is lost");
      contents.erase(it);
    }
  }
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzExtract)
