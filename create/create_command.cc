// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/create_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include "create/encoder.h"
#include "create/search/match_finder.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "shell/error_stop.h"
#include "shell/messages.h"

namespace verto::create {
namespace {

using shell::GetMessage;
using shell::Msg;

constexpr std::size_t kRatioWidth = 6;

// FileLength cannot express a size of 2 GiB or more: the host's seek to the
// end fails and the length reads as 0. A length of 0 is trusted only when
// the end of the file can be reached, which for an empty file just opened
// leaves the position at 0.
bool LengthKnown(files::FileServices& files, files::FileRecord& record, std::int32_t length) {
  if (length < 0) return false;
  if (length > 0) return true;
  std::int32_t end = 0;
  return files.dos().Seek(record.handle, 0, files::SeekOrigin::kEnd, &end) ==
             files::DosError::kNone &&
         end == 0;
}

// PackedSize / NewSize * 100 with two decimals, right-aligned in six
// characters. An empty new file has no ratio to speak of: it shows 0.00.
std::string RatioText(std::int32_t packed_size, std::int32_t new_size) {
  const double ratio =
      new_size == 0 ? 0.0
                    : static_cast<double>(packed_size) / static_cast<double>(new_size) * 100.0;
  // A half rounds up (28.125 shows 28.13); printf alone would round it to even.
  const double rounded = std::floor(ratio * 100.0 + 0.5) / 100.0;
  char text[32];
  std::snprintf(text, sizeof(text), "%6.2f", rounded);
  std::string result(text);
  if (result.size() > kRatioWidth) result.resize(kRatioWidth);
  return result;
}

// The work file and a new difference file are made under these stems.
constexpr std::string_view kWorkFileStem = "LZSS_WRK";
constexpr std::string_view kVtxFileStem = "LZSS_VTX";

std::unique_ptr<search::MatchFinder> MakeFinder(SearchKind kind, OldImage& image) {
  return kind == SearchKind::kIndexed
             ? search::MakeIndexedFinder(image.loaded(), image.room_after())
             : search::MakeLiteralFinder(image.loaded());
}

// Where the difference file goes. The file is written beside its final name
// and takes it only once complete: an existing one, once confirmed, is
// replaced in one step.
struct VtxTarget {
  files::Destination destination;  // Found at once for an existing file, else at the write.
  bool exists = false;
};

// An existing difference file is replaced only when the user says so; a
// refusal ends the program with exit code 1.
VtxTarget ConfirmOverwrite(CreateContext& context) {
  VtxTarget target;
  target.exists = context.files.CountMatchingFiles(context.vtx_fname) != 0;
  if (!target.exists) return target;
  if (!context.files.FindDestination(context.vtx_fname, &target.destination) ||
      !target.destination.replaceable()) {
    shell::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  const std::string question = context.vtx_fname + " " + GetMessage(Msg::kOverWrite);
  if (!context.console.AskYesNo(question)) shell::EndProgram(shell::kExitDeclinedCreate);
  return target;
}

// Loads the old file into the image; fills old_size and old_crc.
void LoadOld(CreateContext& context, format::HeaderInfo& info) {
  if (context.search == SearchKind::kIndexed) context.image.KeepRoomAfter(search::kIndexRoom);
  info.old_size = LoadOldFile(context.files, context.old_fname, context.image, context.running_crc);
  info.old_crc = context.running_crc;
  // Fewer bytes than were loaded: the host could not give the length.
  if (info.old_size < 0 ||
      static_cast<std::uint32_t>(info.old_size) < context.image.loaded().size()) {
    shell::ErrorStop(Msg::kBadOldSize, context.old_fname);
  }
  // Fewer bytes than the length and the image allow: a read came back short.
  if (context.image.loaded().size() <
      std::min<std::uint32_t>(static_cast<std::uint32_t>(info.old_size), kImageCapacity)) {
    shell::ErrorStop(Msg::kErrorInReading, context.old_fname);
  }
}

// Opens the new file and makes the work file; fills new_size, stamp and
// attributes.
void OpenNewAndWork(CreateContext& context, format::HeaderInfo& info) {
  files::FileServices& files = context.files;
  files::FileRecord& new_file = files.new_file();
  if (!files.OpenByModes(new_file, "I", context.new_fname)) {
    shell::ErrorStop(Msg::kErrorInOpen, context.new_fname);
  }
  files::Destination work_destination;
  if (!files.FindDestination(kWorkFileName, &work_destination) ||
      !files.CreateBeside(files.work_file(), work_destination, kWorkFileStem, "")) {
    shell::ErrorStop(Msg::kErrorInCreate, context.vtx_fname);
  }
  info.new_size = files.FileLength(new_file);
  if (!LengthKnown(files, new_file, info.new_size)) {
    shell::ErrorStop(Msg::kErrorInOpen, context.new_fname);
  }
  // From the open file, once each: a value that cannot be read stops the
  // run rather than going into the header as a default.
  info.stamp = files.StampOf(new_file);
  info.attributes = files.AttributesOf(new_file);
}

// The line that names the three files.
void ShowCreating(CreateContext& context) {
  std::string creating = GetMessage(Msg::kCreating) + " " + context.vtx_fname + " " +
                         GetMessage(Msg::kFrom) + " " + context.new_fname + " " +
                         GetMessage(Msg::kWith) + " " + context.old_fname;
  if (creating.size() > shell::kMaxText) creating.resize(shell::kMaxText);
  context.console.StdOutWriteLine(creating);
}

// Encodes the new file into the work file, running_crc becoming the new
// file's CRC-16, and closes the new file.
void Encode(CreateContext& context, const format::HeaderInfo& info, format::TokenLayout layout) {
  files::FileServices& files = context.files;
  files::FileRecord& new_file = files.new_file();
  files::FileRecord& work_file = files.work_file();
  context.running_crc = 0;
  {
    const std::unique_ptr<search::MatchFinder> finder = MakeFinder(context.search, context.image);
    EncoderEnv env{
        .dos = files.dos(),
        .finder = *finder,
        .new_file_buffer = context.image.reserved().subspan(2 * kBlockSize, 2 * kBlockSize),
        .running_crc = context.running_crc,
        .clock = context.clock};
    const bool encoded =
        layout == format::TokenLayout::kSmall
            ? EncodeSmall(env, new_file.handle, work_file.handle, info.old_size, info.new_size)
            : EncodeLarge(env, new_file.handle, work_file.handle, info.old_size, info.new_size);
    // The program's own text: Create says "UnPacking", Extract "Packing", swapped on purpose.
    if (!encoded) shell::ErrorStop(Msg::kUnpackingError, "");
  }
  files.CloseRecord(new_file);
}

// Fills packed_size from the work file and shows it as a share of the new file.
void ShowRatio(CreateContext& context, format::HeaderInfo& info) {
  files::FileRecord& work_file = context.files.work_file();
  info.packed_size = context.files.FileLength(work_file);
  if (!LengthKnown(context.files, work_file, info.packed_size)) {
    shell::ErrorStop(Msg::kErrorInReading, work_file.file_name);
  }
  context.console.ResultWriteLine("  " + GetMessage(Msg::kRatio) + "(" +
                                  RatioText(info.packed_size, info.new_size) + "%)");
}

// Writes header, stream and end mark to a file beside the difference file's
// name and deletes the work file; returns the stamp the difference file gets.
std::uint32_t WriteVtx(CreateContext& context, const format::HeaderInfo& info, VtxTarget& target) {
  files::FileServices& files = context.files;
  files::FileRecord& work_file = files.work_file();
  files::FileRecord& vtx_file = files.vtx_file();
  std::int32_t newest_stamp = 0;
  const format::BuiltHeader built =
      format::BuildHeader(info, context.running_crc, context.new_fname, context.old_fname,
                          context.path_separator, &newest_stamp);

  if (!target.exists && !files.FindDestination(context.vtx_fname, &target.destination)) {
    shell::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  // A read-only difference file is not written over.
  if (files.IsReadOnly(target.destination) ||
      !files.CreateBeside(vtx_file, target.destination, kVtxFileStem, context.vtx_fname)) {
    shell::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  files.SeekTo(work_file, 0);
  files.WriteBlock(vtx_file, built.header);
  files.WriteBlock(vtx_file, built.extension);
  files.WriteBlock(vtx_file, built.attributes);
  files.CopyBytes(work_file, vtx_file, info.packed_size);
  // A copy cut short by the work file (a short read, a failed seek) would
  // give a difference file that cannot rebuild the new file.
  const std::int64_t written = static_cast<std::int64_t>(built.header.size()) +
                               built.extension.size() + built.attributes.size() + info.packed_size;
  if (files.CurrentPosition(vtx_file) != written) {
    files.CloseAndDeleteRecord(vtx_file);
    shell::ErrorStop(Msg::kErrorInReading, work_file.file_name);
  }
  files.CloseAndDeleteRecord(work_file);
  const std::uint8_t end_mark[1] = {format::kEndMark};
  files.WriteBlock(vtx_file, end_mark);
  // BuildHeader never raises it to a stamp that is negative as a signed
  // number (2044 and later), so such a file gets 0.
  return static_cast<std::uint32_t>(newest_stamp);
}

// The finished difference file takes its name: over the file the user
// confirmed, or into a name still free; where the host refuses, the earlier
// file stays and the new one goes.
void Publish(CreateContext& context, const VtxTarget& target, std::uint32_t stamp) {
  files::Completion completion;
  completion.stamp = stamp;
  completion.replace = target.exists;
  if (!context.files.FinishAndPublish(context.files.vtx_file(), target.destination, completion)) {
    shell::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
}

}  // namespace

void CreateCommand(CreateContext& context) {
  format::HeaderInfo info;
  VtxTarget target = ConfirmOverwrite(context);
  LoadOld(context, info);
  OpenNewAndWork(context, info);
  ShowCreating(context);
  const format::TokenLayout layout = format::LayoutForSizes(info.old_size, info.new_size);
  format::SetLayout(info, layout);
  Encode(context, info, layout);
  ShowRatio(context, info);
  const std::uint32_t stamp = WriteVtx(context, info, target);
  Publish(context, target, stamp);
}

}  // namespace verto::create
