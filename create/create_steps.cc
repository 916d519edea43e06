// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/create_steps.h"

#include <algorithm>
#include <memory>

#include "base/error_stop.h"
#include "base/messages.h"
#include "create/encoder.h"
#include "format/token_stream.h"
#include "search/match_finder.h"

namespace verto::create {
namespace {

using base::Msg;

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

std::unique_ptr<search::MatchFinder> MakeFinder(SearchKind kind, image::OldImage& image) {
  return kind == SearchKind::kIndexed
             ? search::MakeIndexedFinder(image.loaded(), image.room_after())
             : search::MakeLiteralFinder(image.loaded());
}

}  // namespace

void LoadOld(files::FileServices& files, std::string_view old_fname, SearchKind search,
             image::OldImage& image, std::uint16_t& running_crc, format::HeaderInfo& info) {
  if (search == SearchKind::kIndexed) image.KeepRoomAfter(search::kIndexRoom);
  info.old_size = image::LoadOldFile(files, old_fname, image, running_crc);
  info.old_crc = running_crc;
  // LoadOldFile refused a length it could not have (44). Fewer bytes than
  // the length and the image allow: a read came back short.
  if (image.loaded().size() <
      std::min<std::uint32_t>(static_cast<std::uint32_t>(info.old_size), image::kImageCapacity)) {
    base::ErrorStop(Msg::kErrorInReading, old_fname);
  }
}

void MeasureNewFile(files::FileServices& files, std::string_view new_fname,
                    format::HeaderInfo& info) {
  files::FileRecord& new_file = files.new_file();
  info.new_size = files.FileLength(new_file);
  if (!LengthKnown(files, new_file, info.new_size)) base::ErrorStop(Msg::kErrorInOpen, new_fname);
  // From the open file, once each: a value that cannot be read stops the
  // run rather than going into the header as a default.
  info.stamp = files.StampOf(new_file);
  info.attributes = files.AttributesOf(new_file);
}

void EncodeNewFile(files::FileServices& files, image::OldImage& image, SearchKind search,
                   const MillisecondClock& clock, format::HeaderInfo& info,
                   std::uint16_t& running_crc) {
  files::FileRecord& new_file = files.new_file();
  files::FileRecord& work_file = files.work_file();
  const format::TokenLayout layout = format::LayoutForSizes(info.old_size, info.new_size);
  format::SetLayout(info, layout);
  running_crc = 0;
  {
    const std::unique_ptr<search::MatchFinder> finder = MakeFinder(search, image);
    EncoderEnv env{
        .dos = files.dos(),
        .finder = *finder,
        .new_file_buffer = image.reserved().subspan(2 * image::kBlockSize, 2 * image::kBlockSize),
        .running_crc = running_crc,
        .clock = clock};
    const bool encoded =
        layout == format::TokenLayout::kSmall
            ? EncodeSmall(env, new_file.handle, work_file.handle, info.old_size, info.new_size)
            : EncodeLarge(env, new_file.handle, work_file.handle, info.old_size, info.new_size);
    if (!encoded) base::ErrorStop(Msg::kEncodeFailed, "");
  }
  files.CloseRecord(new_file);
  info.packed_size = files.FileLength(work_file);
  if (!LengthKnown(files, work_file, info.packed_size)) {
    base::ErrorStop(Msg::kErrorInReading, work_file.file_name);
  }
}

std::uint32_t AssembleVtx(files::FileServices& files, const format::HeaderInfo& info,
                          std::uint16_t new_crc, std::string_view new_fname,
                          std::string_view old_fname, char path_separator) {
  files::FileRecord& work_file = files.work_file();
  files::FileRecord& vtx_file = files.vtx_file();
  std::int32_t newest_stamp = 0;
  const format::BuiltHeader built =
      format::BuildHeader(info, new_crc, new_fname, old_fname, path_separator, &newest_stamp);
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
    base::ErrorStop(Msg::kErrorInReading, work_file.file_name);
  }
  files.CloseAndDeleteRecord(work_file);
  const std::uint8_t end_mark[1] = {format::kEndMark};
  files.WriteBlock(vtx_file, end_mark);
  // BuildHeader never raises it to a stamp that is negative as a signed
  // number (2044 and later), so such a file gets 0.
  return static_cast<std::uint32_t>(newest_stamp);
}

}  // namespace verto::create
