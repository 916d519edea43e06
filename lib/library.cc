// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The library runs the program's own steps (header reading, the old-file
// image, the encoder and the decoder) on an in-memory host of its own for
// each call, and turns the error stop into a returned message number.

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "create/encoder.h"
#include "create/old_image.h"
#include "create/search/match_finder.h"
#include "extract/decoder.h"
#include "files/dos_names.h"
#include "files/file_services.h"
#include "files/memory_dos.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "shell/error_stop.h"
#include "shell/messages.h"
#include "vtx/vtx.h"
#include "vtx/vtx.hpp"

// The decoder hands the new file over in its output blocks.
static_assert(VTX_MAX_PIECE == verto::extract::kOutputBlockSize);

namespace vtx {
namespace {

namespace create = verto::create;
namespace extract = verto::extract;
namespace files = verto::files;
namespace format = verto::format;
namespace shell = verto::shell;
using shell::Msg;

// The names the files have on the in-memory host.
constexpr char kVtxName[] = "VTX";
constexpr char kOldName[] = "OLD";
constexpr char kNewName[] = "NEW";
constexpr char kWorkName[] = "WORK";

// The host's path separator, for a switch character of '-'.
constexpr char kPathSeparator = '/';

constexpr int Number(Msg msg) { return static_cast<int>(msg); }

// Runs body, which ends in an error stop or returns; the stop's exit code
// (its message number) or 0. Memory that cannot be had is 38 wherever it
// runs out.
template <typename Body>
int Stopped(Body&& body) {
  try {
    body();
    return 0;
  } catch (const shell::ProgramEnd& end) {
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
    if (found.lead_block == 0) shell::ErrorStop(Msg::kNotVtxFile, "");
  }
  format::HeaderVerdict verdict = format::InterpretHeader(vtx.subspan(found.lead_block));
  if (verdict.error) shell::ErrorStop(*verdict.error, "");
  if (const std::optional<Msg> layout = format::LayoutVerdict(verdict.info)) {
    shell::ErrorStop(*layout, "");
  }
  found.info = std::move(verdict.info);
  found.stream_offset = found.lead_block + verdict.stream_offset;
  found.older_layout = verdict.older_layout;
  return found;
}

// The old file loaded into image as Extract loads it, checked against the
// header: 44 for its size, 45 for its CRC-16.
void LoadCheckedOldFile(files::FileServices& files, std::span<const std::uint8_t> old_file,
                        const format::HeaderInfo& info, create::OldImage& image) {
  static_cast<files::MemoryDos&>(files.dos()).AddInput(kOldName, old_file);
  std::uint16_t crc = 0;
  const std::int32_t old_size = create::LoadOldFile(files, kOldName, image, crc);
  if (old_size != info.old_size) shell::ErrorStop(Msg::kBadOldSize, "");
  if (crc != info.old_crc) shell::ErrorStop(Msg::kBadOldCrc, "");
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

int Inspect(std::span<const std::uint8_t> vtx, Info* info) {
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
  return Stopped([&] {
    const Found found = FindHeader(vtx);
    files::MemoryDos dos;
    files::FileServices files(dos);
    create::OldImage image;
    LoadCheckedOldFile(files, old_file, found.info, image);

    dos.AddInput(kVtxName, vtx);
    dos.AddSink(kNewName, sink);
    files::Handle input = 0;
    files::Handle output = 0;
    std::int32_t position = 0;
    // The in-memory host refuses none of these.
    (void)dos.Open(kVtxName, &input);
    (void)dos.Seek(input, static_cast<std::int32_t>(found.stream_offset), files::SeekOrigin::kStart,
                   &position);
    files::FileId made;
    (void)dos.CreateNew(files::kCurrentDirectory, kNewName, &output, &made);
    std::uint16_t crc = 0;
    if (!extract::DecodeTokenStream(dos, input, output, found.info.packed_size,
                                    found.info.position_bits, image.loaded(), crc)) {
      // The program's own text: Extract says "Packing", Create "UnPacking", swapped on purpose.
      shell::ErrorStop(Msg::kPackingError, "");
    }
    if (crc != found.info.new_crc) shell::ErrorStop(Msg::kCrcError, "");
  });
}

int Apply(std::span<const std::uint8_t> vtx, std::span<const std::uint8_t> old_file,
          std::vector<std::uint8_t>* new_file) {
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
  vtx->clear();
  const int number = Stopped([&] {
    files::MemoryDos dos;
    files::FileServices files(dos);
    create::OldImage image;
    format::HeaderInfo info;

    // The steps of the Create command, from the old file's loading to the
    // difference file's bytes; the stream stays in memory.
    image.KeepRoomAfter(create::search::kIndexRoom);
    dos.AddInput(kOldName, old_file);
    std::uint16_t crc = 0;
    info.old_size = create::LoadOldFile(files, kOldName, image, crc);
    info.old_crc = crc;
    // A file of 2 GiB or more has no 32-bit length: it reads as 0.
    if (info.old_size < 0 || static_cast<std::uint32_t>(info.old_size) < image.loaded().size()) {
      shell::ErrorStop(Msg::kBadOldSize, "");
    }
    if (new_file.size() > static_cast<std::uint32_t>(INT32_MAX)) {
      shell::ErrorStop(Msg::kErrorInOpen, "");
    }
    dos.AddInput(kNewName, new_file);
    files::FileRecord& new_record = files.new_file();
    files::FileRecord& work_record = files.work_file();
    // The work file is made as the command makes its own: fresh, beside
    // nothing, in the host's only directory.
    files::Destination work_destination;
    work_destination.leaf = kWorkName;
    if (!files.OpenByModes(new_record, "I", kNewName) ||
        !files.CreateBeside(work_record, work_destination, kWorkName, "")) {
      shell::ErrorStop(Msg::kErrorInOpen, "");
    }
    info.new_size = static_cast<std::int32_t>(new_file.size());
    info.stamp = stored.stamp;
    info.attributes = stored.attributes;
    const format::TokenLayout layout = format::LayoutForSizes(info.old_size, info.new_size);
    format::SetLayout(info, layout);

    crc = 0;
    {
      const std::unique_ptr<create::search::MatchFinder> finder =
          create::search::MakeIndexedFinder(image.loaded(), image.room_after());
      create::EncoderEnv env{.dos = dos,
                             .finder = *finder,
                             .new_file_buffer = image.reserved().subspan(2 * create::kBlockSize,
                                                                         2 * create::kBlockSize),
                             .running_crc = crc};
      const bool encoded = layout == format::TokenLayout::kSmall
                               ? create::EncodeSmall(env, new_record.handle, work_record.handle,
                                                     info.old_size, info.new_size)
                               : create::EncodeLarge(env, new_record.handle, work_record.handle,
                                                     info.old_size, info.new_size);
      // The program's own text: Create says "UnPacking", Extract "Packing", swapped on purpose.
      if (!encoded) shell::ErrorStop(Msg::kUnpackingError, "");
    }
    files.CloseRecord(new_record);
    files.CloseRecord(work_record);
    const std::span<const std::uint8_t> stream = dos.Contents(work_record.file_name);
    info.packed_size = static_cast<std::int32_t>(stream.size());

    std::int32_t newest_stamp = 0;
    const format::BuiltHeader built =
        format::BuildHeader(info, crc, StoredFName(stored.new_name), StoredFName(stored.old_name),
                            kPathSeparator, &newest_stamp);
    vtx->reserve(built.header.size() + built.extension.size() + built.attributes.size() +
                 stream.size() + 1);
    vtx->insert(vtx->end(), built.header.begin(), built.header.end());
    vtx->insert(vtx->end(), built.extension.begin(), built.extension.end());
    vtx->insert(vtx->end(), built.attributes.begin(), built.attributes.end());
    vtx->insert(vtx->end(), stream.begin(), stream.end());
    vtx->push_back(format::kEndMark);
  });
  if (number != 0) {
    vtx->clear();
    vtx->shrink_to_fit();
  }
  return number;
}

std::string_view Message(int number) {
  if (number < 0 || number > 255) return "";
  return shell::MessageText(static_cast<std::uint8_t>(number));
}

std::string_view Version() { return VTX_VERSION_STRING; }

}  // namespace vtx
