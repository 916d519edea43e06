// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The library runs the steps of the program's own Create and Extract
// (create/create_steps.h, extract/extract_steps.h) on an in-memory host of
// its own for each call, and turns the error stop into a returned message
// number.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/error_stop.h"
#include "base/messages.h"
#include "create/create_steps.h"
#include "extract/decoder.h"
#include "extract/extract_steps.h"
#include "files/dos_names.h"
#include "files/dos_stamp.h"
#include "files/file_services.h"
#include "files/memory_dos.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "image/old_image.h"
#include "vtx/vtx.h"
#include "vtx/vtx.hpp"

// The decoder hands the new file over in its output blocks.
static_assert(VTX_MAX_PIECE == verto::extract::kOutputBlockSize);

namespace vtx {
namespace {

namespace base = verto::base;
namespace create = verto::create;
namespace extract = verto::extract;
namespace files = verto::files;
namespace format = verto::format;
namespace image = verto::image;
using base::Msg;

// The names the files have on the in-memory host.
constexpr char kVtxName[] = "VTX";
constexpr char kOldName[] = "OLD";
constexpr char kNewName[] = "NEW";
constexpr char kWorkName[] = "WORK";

// A difference file's bytes beside its stream, at most: size and checksum,
// 255 header bytes, the attribute block and the end mark.
constexpr std::size_t kMaxVtxOverhead = 2 + 255 + format::kAttributeBlockSize + 1;

// The host's path separator, for a switch character of '-'.
constexpr char kPathSeparator = '/';

constexpr int Number(Msg msg) { return static_cast<int>(msg); }

// Every message number a call can return.
constexpr int kReturned[] = {
    Number(Msg::kErrorInOpen),     Number(Msg::kNoMemory),     Number(Msg::kNotVtxFile),
    Number(Msg::kNewType),         Number(Msg::kBadOldSize),   Number(Msg::kBadOldCrc),
    Number(Msg::kDecodeFailed),    Number(Msg::kEncodeFailed), Number(Msg::kCrcError),
    Number(Msg::kUnknownArchiver), Number(Msg::kLharc),        Number(Msg::kTesk),
    Number(Msg::kUseVer12),        Number(Msg::kUseVer2),
};

// Runs body, which ends in an error stop or returns; the stop's exit code
// (its message number) or 0. Memory that cannot be had is 38 wherever it
// runs out.
template <typename Body>
int Stopped(Body&& body) {
  try {
    body();
    return 0;
  } catch (const base::ProgramEnd& end) {
    return end.exit_code();
  } catch (const std::bad_alloc&) {
    return Number(Msg::kNoMemory);
  } catch (const std::length_error&) {
    return Number(Msg::kNoMemory);
  }
}

// A header as Extract finds it: at the start of the file, else after a
// lead block.
struct Found {
  format::HeaderInfo info;
  std::size_t lead_block = 0;
  std::size_t stream_offset = 0;  // From the start of the file.
  bool older_layout = false;
};

// Stops as Extract does on a header it refuses.
Found FindHeader(std::span<const std::uint8_t> vtx) {
  Found found;
  if (!format::ProbeHeader(vtx)) {
    found.lead_block = format::SkipLeadBlock(vtx);
    if (found.lead_block == 0) base::ErrorStop(Msg::kNotVtxFile, "");
  }
  format::HeaderVerdict verdict = format::InterpretHeader(vtx.subspan(found.lead_block));
  if (verdict.error) base::ErrorStop(*verdict.error, "");
  if (const std::optional<Msg> layout = format::LayoutVerdict(verdict.info)) {
    base::ErrorStop(*layout, "");
  }
  found.info = std::move(verdict.info);
  found.stream_offset = found.lead_block + verdict.stream_offset;
  found.older_layout = verdict.older_layout;
  return found;
}

std::string StoredFName(std::string_view name) {
  std::string upper = files::UpperCaseSjis(name);
  if (upper.size() > files::kMaxFileName) upper.resize(files::kMaxFileName);
  return upper;
}

}  // namespace

DateTime SplitStamp(std::uint32_t stamp) {
  const std::uint32_t time = stamp & 0xFFFF;
  const std::uint32_t date = stamp >> 16;
  return DateTime{.year = 1980 + static_cast<int>(date >> 9),
                  .month = static_cast<int>((date >> 5) & 0x0F),
                  .day = static_cast<int>(date & 0x1F),
                  .hour = static_cast<int>(time >> 11),
                  .minute = static_cast<int>((time >> 5) & 0x3F),
                  .second = static_cast<int>(time & 0x1F) * 2};
}

std::uint32_t StampFromTime(std::time_t when) { return files::PackStamp(when); }

int Inspect(std::span<const std::uint8_t> vtx, Info* info) {
  if (info == nullptr) return kBadArgument;
  *info = Info{};
  Info read;
  const int number = Stopped([&] {
    const Found found = FindHeader(vtx);
    read.new_name = found.info.new_name;
    read.old_name = found.info.old_name;
    read.new_size = static_cast<std::uint32_t>(found.info.new_size);
    read.old_size = static_cast<std::uint32_t>(found.info.old_size);
    read.new_crc = found.info.new_crc;
    read.old_crc = found.info.old_crc;
    read.stamp = found.info.stamp;
    read.attributes = found.info.attributes;
    read.large_layout = format::AcceptedLayout(found.info.position_bits, found.info.length_bits) ==
                        format::TokenLayout::kLarge;
    read.older_header = found.older_layout;
    read.lead_block = static_cast<std::uint16_t>(found.lead_block);
    read.stream_offset = found.stream_offset;
    read.stream_size = static_cast<std::uint32_t>(found.info.packed_size);
  });
  if (number == 0) *info = std::move(read);
  return number;
}

int Apply(std::span<const std::uint8_t> vtx, std::span<const std::uint8_t> old_file,
          const PieceSink& sink) {
  if (!sink) return kBadArgument;
  return Stopped([&] {
    files::MemoryDos dos;
    files::FileServices files(dos);
    image::OldImage image;
    std::uint16_t crc = 0;
    dos.AddInput(kVtxName, vtx);
    dos.AddInput(kOldName, old_file);
    dos.AddSink(kNewName, sink);
    // The steps of the Extract command, from the header to the new file's
    // CRC-16; a wrong one is an error here.
    const format::HeaderInfo info = extract::ReadVtxHeader(files, kVtxName);
    extract::LoadCheckedOld(files, kOldName, info, image, crc);
    // The in-memory host refuses no file it makes.
    (void)files.CreateNamed(files.new_file(), files::Destination{}, kNewName);
    if (!extract::DecodeChecked(files, kVtxName, info, image, crc)) {
      base::ErrorStop(Msg::kCrcError, "");
    }
  });
}

int Apply(std::span<const std::uint8_t> vtx, std::span<const std::uint8_t> old_file,
          std::vector<std::uint8_t>* new_file) {
  if (new_file == nullptr) return kBadArgument;
  new_file->clear();
  const int number = Apply(vtx, old_file, [new_file](std::span<const std::uint8_t> piece) {
    new_file->insert(new_file->end(), piece.begin(), piece.end());
    return true;
  });
  if (number != 0) {
    new_file->clear();
    new_file->shrink_to_fit();
  }
  return number;
}

int Create(std::span<const std::uint8_t> old_file, std::span<const std::uint8_t> new_file,
           const Stored& stored, std::vector<std::uint8_t>* vtx) {
  if (vtx == nullptr) return kBadArgument;
  vtx->clear();
  const int number = Stopped([&] {
    files::MemoryDos dos;
    files::FileServices files(dos);
    image::OldImage image;
    format::HeaderInfo info;
    std::uint16_t crc = 0;
    dos.AddInput(kOldName, old_file);
    dos.AddInput(kNewName, new_file);
    // The steps of the Create command, from the old file's loading to the
    // difference file's bytes. The in-memory host refuses no file it opens
    // or makes.
    create::LoadOld(files, kOldName, create::SearchKind::kIndexed, image, crc, info);
    (void)files.OpenByModes(files.new_file(), "I", kNewName);
    (void)files.CreateNamed(files.work_file(), files::Destination{}, kWorkName);
    create::MeasureNewFile(files, kNewName, info);
    // The caller's stamp and attributes, where the command has the host's.
    info.stamp = stored.stamp;
    info.attributes = stored.attributes;
    create::EncodeNewFile(files, image, create::SearchKind::kIndexed, create::SteadyMilliseconds,
                          info, crc);
    // The difference file is written into *vtx, with room for the largest
    // header, so that it is made in one piece.
    dos.AddOutput(kVtxName, vtx);
    (void)files.CreateNamed(files.vtx_file(), files::Destination{}, kVtxName);
    vtx->reserve(static_cast<std::size_t>(info.packed_size) + kMaxVtxOverhead);
    (void)create::AssembleVtx(files, info, crc, StoredFName(stored.new_name),
                              StoredFName(stored.old_name), kPathSeparator);
    files.CloseRecord(files.vtx_file());
  });
  if (number != 0) {
    vtx->clear();
    vtx->shrink_to_fit();
  }
  return number;
}

std::string_view Message(int number) {
  if (number == kBadArgument) return "Null pointer for a buffer or a result";
  if (std::find(std::begin(kReturned), std::end(kReturned), number) == std::end(kReturned)) {
    return "";
  }
  std::string_view text = base::MessageText(static_cast<std::uint8_t>(number));
  // The separator the program puts between the old file's name and the
  // text is no part of the text.
  if (text.starts_with(": ")) text.remove_prefix(2);
  return text;
}

std::string_view Version() { return VTX_VERSION_STRING; }

}  // namespace vtx
