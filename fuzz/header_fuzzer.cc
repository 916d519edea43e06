// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Header probe and interpretation over arbitrary bytes: the file-record
// reading (as Extract runs it) must stop only with the header messages and
// agree in every field with the reading over memory, and the stored names
// must never name anything but a file in the current directory.

#include <cstdint>
#include <span>
#include <string>

#include "base/error_stop.h"
#include "base/messages.h"
#include "files/fake_dos.h"
#include "files/file_services.h"
#include "format/header.h"
#include "fuzz/targets.h"

namespace verto::fuzz {
namespace {

bool SameInfo(const format::HeaderInfo& a, const format::HeaderInfo& b) {
  return a.new_name == b.new_name && a.attributes == b.attributes && a.stamp == b.stamp &&
         a.new_size == b.new_size && a.packed_size == b.packed_size && a.new_crc == b.new_crc &&
         a.old_crc == b.old_crc && a.old_size == b.old_size && a.old_name == b.old_name &&
         a.position_bits == b.position_bits && a.length_bits == b.length_bits && a.tag == b.tag;
}

bool IsPlainName(const std::string& name) {
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;  // NUL included.
  }
  return name.size() <= format::kMaxStoredName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find(':') == std::string::npos;
}

bool IsHeaderStop(int exit_code) {
  using base::Msg;
  for (Msg msg :
       {Msg::kNotVtxFile, Msg::kNewType, Msg::kUnknownArchiver, Msg::kLharc, Msg::kTesk}) {
    if (exit_code == static_cast<int>(msg)) return true;
  }
  return false;
}

}  // namespace

void FuzzHeader(std::span<const std::uint8_t> data) {
  files::FakeDos dos;
  Check(dos.PutFile("/work/IN.VTX", data), "PutFile");
  files::FileServices files(dos);
  files::FileRecord& vtx = files.vtx_file();
  Check(files.OpenByModes(vtx, "I", "IN.VTX"), "open");

  const bool probed = format::ProbeHeader(files, vtx);
  Check(probed == format::ProbeHeader(data), "ProbeHeader: file and memory disagree");
  Check(files.CurrentPosition(vtx) == 0, "ProbeHeader moved the position");
  std::size_t start = 0;
  if (!probed) {
    const std::size_t lead = format::SkipLeadBlock(data);
    const bool skipped = format::SkipLeadBlock(files, vtx);
    Check(skipped == (lead != 0), "SkipLeadBlock: file and memory disagree");
    if (!skipped) return;  // Extract stops with 41 here.
    Check(files.CurrentPosition(vtx) == static_cast<std::int32_t>(lead),
          "SkipLeadBlock left the wrong position");
    start = lead;
  }

  const format::HeaderVerdict verdict = format::InterpretHeader(data.subspan(start));
  try {
    const format::HeaderInfo info = format::InterpretHeader(files, "IN.VTX");
    Check(!verdict.error, "accepted through the file, refused over memory");
    Check(SameInfo(info, verdict.info), "file and memory read different fields");
    Check(files.CurrentPosition(vtx) == static_cast<std::int32_t>(start + verdict.stream_offset),
          "not left at the token stream");
    Check(IsPlainName(info.new_name) && IsPlainName(info.old_name),
          "a stored name that is more than a plain name");
  } catch (const base::ProgramEnd& end) {
    Check(IsHeaderStop(end.exit_code()), "a stop that is not a header message");
    Check(verdict.error && static_cast<int>(*verdict.error) == end.exit_code(),
          "file and memory refuse with different messages");
  }
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzHeader)
