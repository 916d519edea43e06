// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/extract_steps.h"

#include <optional>

#include "base/error_stop.h"
#include "base/messages.h"
#include "extract/decoder.h"

namespace verto::extract {

using base::ErrorStop;
using base::Msg;

format::HeaderInfo ReadVtxHeader(files::FileServices& files, std::string_view vtx_fname) {
  files::FileRecord& vtx_file = files.vtx_file();
  if (!files.OpenByModes(vtx_file, "I", vtx_fname)) ErrorStop(Msg::kNotExist, vtx_fname);
  if (!format::ProbeHeader(files, vtx_file) && !format::SkipLeadBlock(files, vtx_file)) {
    ErrorStop(Msg::kNotVtxFile, vtx_fname);
  }
  format::HeaderInfo info = format::InterpretHeader(files, vtx_fname);
  if (const std::optional<Msg> refused = format::LayoutVerdict(info)) ErrorStop(*refused, "");
  return info;
}

void LoadCheckedOld(files::FileServices& files, std::string_view old_fname,
                    const format::HeaderInfo& info, image::OldImage& image,
                    std::uint16_t& running_crc) {
  const std::int32_t old_size = image::LoadOldFile(files, old_fname, image, running_crc);
  if (old_size != info.old_size) ErrorStop(Msg::kBadOldSize, old_fname);
  if (running_crc != info.old_crc) ErrorStop(Msg::kBadOldCrc, old_fname);
}

bool DecodeChecked(files::FileServices& files, std::string_view vtx_fname,
                   const format::HeaderInfo& info, const image::OldImage& image,
                   std::uint16_t& running_crc) {
  files::FileRecord& output = files.new_file();
  running_crc = 0;
  // The header's new size bounds the result: a stream that stands for more
  // stops there, and a result of another size is as wrong as one with
  // another CRC-16.
  SizeBound bound;
  bound.most = static_cast<std::uint32_t>(info.new_size);
  if (!DecodeTokenStream(files.dos(), files.vtx_file().handle, output.handle, info.packed_size,
                         info.position_bits, image.loaded(), running_crc, &bound)) {
    files.CloseAndDeleteRecord(output);
    ErrorStop(Msg::kDecodeFailed, vtx_fname);
  }
  return bound.Right() && running_crc == info.new_crc;
}

}  // namespace verto::extract
