// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/extract_command.h"

#include <string>
#include <string_view>

#include "extract/decoder.h"
#include "extract/result_name.h"
#include "format/header.h"
#include "format/token_stream.h"
#include "shell/error_stop.h"
#include "shell/messages.h"

namespace verto::extract {
namespace {

using shell::ErrorStop;
using shell::GetMessage;
using shell::Msg;

// The new version is written under this stem beside the new name.
constexpr std::string_view kNewFileStem = "LZSS_NEW";

void CheckLayout(const format::HeaderInfo& info) {
  const bool large = info.position_bits == format::kLargePositionBits &&
                     info.length_bits == format::kLargeLengthBits;
  const bool small = info.position_bits == format::kSmallPositionBits &&
                     info.length_bits == format::kSmallLengthBits;
  if (!large && !small) ErrorStop(Msg::kUseVer12, "");
  if (info.tag != format::kTagN) ErrorStop(Msg::kUseVer2, "");
}

}  // namespace

void ExtractCommand(ExtractContext& context) {
  files::FileServices& files = context.files;
  files::Terminal& console = context.console;
  const char separator = context.path_separator;
  files::FileRecord& vtx_file = files.vtx_file();

  if (!files.OpenByModes(vtx_file, "I", context.vtx_fname)) {
    ErrorStop(Msg::kNotExist, context.vtx_fname);
  }
  if (!format::ProbeHeader(files, vtx_file) && !format::SkipLeadBlock(files, vtx_file)) {
    ErrorStop(Msg::kNotVtxFile, context.vtx_fname);
  }
  const format::HeaderInfo info = format::InterpretHeader(files, context.vtx_fname);
  CheckLayout(info);
  // The stored names come reduced to name and extension, or empty where
  // nothing usable was stored, so that they can only name files in the
  // current directory, or joined to the new file's directory, in that one.
  const std::string& stored_new_name = info.new_name;
  const std::string& stored_old_name = info.old_name;

  // Fill the names the command line left empty.
  if (context.new_fname.empty()) context.new_fname = stored_new_name;
  if (context.old_fname.empty()) {
    files::FileRecord& old_file = files.old_file();
    if (!stored_old_name.empty() && files.OpenByModes(old_file, "I", stored_old_name)) {
      context.old_fname = stored_old_name;
      files.CloseRecord(old_file);
    } else {
      context.old_fname = context.new_fname;  // The file to be replaced is the old file.
    }
  }
  const std::string& new_fname = context.new_fname;
  const std::string& old_fname = context.old_fname;

  // From here on the old file is in memory, so it may be the new file itself.
  const std::int32_t old_size =
      create::LoadOldFile(files, old_fname, context.image, context.running_crc);
  if (old_size != info.old_size) ErrorStop(Msg::kBadOldSize, old_fname);
  if (context.running_crc != info.old_crc) ErrorStop(Msg::kBadOldCrc, old_fname);
  console.StdOutWriteLine(GetMessage(Msg::kOldFileOpen) + old_fname +
                          GetMessage(Msg::kGoodSizeCrc));

  // The new version is written beside the new name and takes it only once
  // complete and, under X, right: over a confirmed existing file in one
  // step, or into the name while it is still free. An existing file is kept
  // under the stored old name where that is free: it keeps the new name
  // until the new version takes it.
  const std::string new_dir = files::DirectoryPart(new_fname, separator);
  files::Destination destination;
  std::string keep_as;
  const bool new_exists = files.CountMatchingFiles(new_fname) > 0;
  if (!files.FindDestination(new_fname, &destination)) ErrorStop(Msg::kErrorInCreate, new_fname);
  if (new_exists) {
    const files::EntryKind kind = destination.existing.kind;
    // Only a regular file, or a link as a name, is replaced or kept aside.
    if (kind != files::EntryKind::kFile && kind != files::EntryKind::kLink) {
      ErrorStop(Msg::kErrorInCreate, new_fname);
    }
    if (!console.AskYesNo(new_fname + " " + GetMessage(Msg::kOverWrite))) {
      shell::EndProgram(shell::kExitDeclinedExtract);
    }
    if (!stored_old_name.empty() && files.CountMatchingFiles(new_dir + stored_old_name) == 0) {
      keep_as = stored_old_name;
    }
  }
  files::FileRecord& output = files.new_file();
  // A read-only file is not written over, though it may be kept aside.
  if ((keep_as.empty() && files.IsReadOnly(destination)) ||
      !files.CreateBeside(output, destination, kNewFileStem, new_fname)) {
    ErrorStop(Msg::kErrorInCreate, new_fname);
  }
  console.StdOutWriteLine(GetMessage(Msg::kCreating) + " " + new_fname + " " +
                          GetMessage(Msg::kFrom) + " " + old_fname + " " + GetMessage(Msg::kWith) +
                          " " + context.vtx_fname);

  context.running_crc = 0;
  if (DecodeTokenStream(files.dos(), vtx_file.handle, output.handle, info.packed_size,
                        info.position_bits, context.image.loaded(), context.running_crc) == 0) {
    // What was written is no new file: it goes, as a file whose write failed does.
    files.CloseAndDeleteRecord(output);
    ErrorStop(Msg::kPackingError, context.vtx_fname);
  }
  console.StdOutWriteLine("");

  const bool crc_good = context.running_crc == info.new_crc;
  if (!crc_good) console.ConsoleWriteLine(GetMessage(Msg::kCrcError));

  if (crc_good || context.mode_letter == 'T') {
    files.SetStamp(output, info.stamp);
    // A replacement carries on the replaced file's mode, owner and extended
    // attributes; the stored read-only attribute then takes the write bits.
    if (crc_good) files.CopyMetadataFrom(output, destination);
    files.CommitRecord(output);
    files.CloseRecord(output);
    files.SetAttributes(output, info.attributes);
    if (crc_good) {
      if (!files.PublishRecord(output, destination, /*replace=*/new_exists, keep_as)) {
        ErrorStop(Msg::kErrorInCreate, new_fname);
      }
    } else if (!files.PublishRecord(output, destination, /*replace=*/false)) {
      // A result known to be wrong never takes an existing file's place: it
      // stays beside it under its own name.
      files.KeepRecord(output);
    }
  } else {
    files.CloseAndDeleteRecord(output);
  }
  if (crc_good) {
    // Where the file now is: the directory as the host spells it, and the
    // name the file has there.
    console.ResultWriteLine(GetMessage(Msg::kCongratulation) + " " +
                            ResultName(files.dos(), output.open_dir, new_fname, output.file_name,
                                       separator));
  }
  files.CloseRecord(vtx_file);
  // Message 48 stands on the console; the exit code says so too.
  if (!crc_good) shell::EndProgram(static_cast<int>(Msg::kCrcError));
}

}  // namespace verto::extract
