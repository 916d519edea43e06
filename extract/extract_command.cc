// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "extract/extract_command.h"

#include <string>
#include <string_view>

#include "base/error_stop.h"
#include "base/messages.h"
#include "extract/extract_steps.h"
#include "extract/result_name.h"
#include "format/header.h"

namespace verto::extract {
namespace {

using base::ErrorStop;
using base::GetMessage;
using base::Msg;

// The new version is written under this stem beside the new name.
constexpr std::string_view kNewFileStem = "LZSS_NEW";

// Under T, before the name of a wrong result that stays beside the file it
// could not replace.
constexpr std::string_view kKeptAs = "The result is kept as ";

// Fills the names the command line left empty: the new name from the
// header, the old name from the header where that file opens, else the new
// name (the file to be replaced is the old file). The stored names come
// reduced to name and extension, or empty where nothing usable was stored,
// so that they can only name files in the current directory, or joined to
// the new file's directory, in that one.
void CompleteNames(ExtractContext& context, const format::HeaderInfo& info) {
  files::FileServices& files = context.files;
  if (context.new_fname.empty()) context.new_fname = info.new_name;
  if (!context.old_fname.empty()) return;
  files::FileRecord& old_file = files.old_file();
  if (!info.old_name.empty() && files.OpenByModes(old_file, "I", info.old_name)) {
    context.old_fname = info.old_name;
    files.CloseRecord(old_file);
  } else {
    context.old_fname = context.new_fname;
  }
}

// Loads the old file into the image and checks it against the header. From
// here on the old file is in memory, so it may be the new file itself.
void LoadAndShowOld(ExtractContext& context, const format::HeaderInfo& info) {
  LoadCheckedOld(context.files, context.old_fname, info, context.image, context.running_crc);
  context.console.StdOutWriteLine(GetMessage(Msg::kOldFileOpen) + context.old_fname +
                                  GetMessage(Msg::kGoodSizeCrc));
}

// Where the new version goes. It is written beside the new name and takes
// it only once complete and, under X, right: over a confirmed existing file
// in one step, or into the name while it is still free.
struct NewTarget {
  files::Destination destination;
  bool exists = false;
  // An existing file is kept under the stored old name where that is free:
  // it keeps the new name until the new version takes it. Empty: not kept.
  std::string keep_as;
};

// Finds the new name's place; an existing file there is replaced only when
// the user says so, and a refusal ends the program with exit code 2.
NewTarget ConfirmOverwrite(ExtractContext& context, const format::HeaderInfo& info) {
  files::FileServices& files = context.files;
  const std::string& new_fname = context.new_fname;
  const std::string new_dir = files::DirectoryPart(new_fname, context.path_separator);
  NewTarget target;
  target.exists = files.CountMatchingFiles(new_fname) > 0;
  if (!files.FindDestination(new_fname, &target.destination)) {
    ErrorStop(Msg::kErrorInCreate, new_fname);
  }
  if (!target.exists) return target;
  if (!target.destination.replaceable()) ErrorStop(Msg::kErrorInCreate, new_fname);
  if (!context.console.AskYesNo(new_fname + " " + GetMessage(Msg::kOverWrite))) {
    base::EndProgram(base::kExitDeclinedExtract);
  }
  if (!info.old_name.empty() && files.CountMatchingFiles(new_dir + info.old_name) == 0) {
    target.keep_as = info.old_name;
  }
  return target;
}

// Makes the file the new version is written to, beside the new name, and
// names the three files.
void CreateOutput(ExtractContext& context, const NewTarget& target) {
  files::FileServices& files = context.files;
  const std::string& new_fname = context.new_fname;
  // A read-only file is not written over, though it may be kept aside.
  if ((target.keep_as.empty() && files.IsReadOnly(target.destination)) ||
      !files.CreateBeside(
          files.new_file(), target.destination, kNewFileStem, new_fname,
          {target.destination.leaf, target.destination.final_name(), target.keep_as})) {
    ErrorStop(Msg::kErrorInCreate, new_fname);
  }
  context.console.StdOutWriteLine(GetMessage(Msg::kCreating) + " " + new_fname + " " +
                                  GetMessage(Msg::kFrom) + " " + context.old_fname + " " +
                                  GetMessage(Msg::kWith) + " " + context.vtx_fname);
}

// Decodes the token stream into the new version, running_crc becoming its
// CRC-16; true when it is as the header says.
bool Decode(ExtractContext& context, const format::HeaderInfo& info) {
  const bool crc_good =
      DecodeChecked(context.files, context.vtx_fname, info, context.image, context.running_crc);
  context.console.StdOutWriteLine("");
  if (!crc_good) context.console.ConsoleWriteLine(GetMessage(Msg::kCrcError));
  return crc_good;
}

// A right new version takes the new name; a wrong one is kept beside it
// under T and deleted under X.
void Publish(ExtractContext& context, const format::HeaderInfo& info, const NewTarget& target,
             bool crc_good) {
  files::FileServices& files = context.files;
  files::FileRecord& output = files.new_file();
  if (!crc_good && context.mode_letter != 'T') {
    files.CloseAndDeleteRecord(output);
    return;
  }
  // A replacement carries on the replaced file's mode, owner and extended
  // attributes; the stored read-only attribute then takes the write bits.
  // A result known to be wrong never takes an existing file's place.
  files::Completion completion;
  completion.stamp = info.stamp;
  completion.take_metadata = crc_good;
  completion.attributes = info.attributes;
  completion.replace = crc_good && target.exists;
  if (crc_good) completion.keep_as = target.keep_as;
  if (files.FinishAndPublish(output, target.destination, completion)) return;
  if (crc_good) ErrorStop(Msg::kErrorInCreate, context.new_fname);
  // The wrong result stays beside the existing file under its own name,
  // which the line under the CRC error gives, as the result line would.
  files.KeepRecord(output);
  context.console.ConsoleWriteLine(std::string(kKeptAs) +
                                   ResultName(files.dos(), output.open_dir, context.new_fname,
                                              output.file_name, context.path_separator));
}

// Says where the file now is: the directory as the host spells it, and the
// name the file has there.
void ShowResult(ExtractContext& context) {
  const files::FileRecord& output = context.files.new_file();
  context.console.ResultWriteLine(GetMessage(Msg::kCongratulation) + " " +
                                  ResultName(context.files.dos(), output.open_dir,
                                             context.new_fname, output.file_name,
                                             context.path_separator));
}

}  // namespace

void ExtractCommand(ExtractContext& context) {
  const format::HeaderInfo info = ReadVtxHeader(context.files, context.vtx_fname);
  CompleteNames(context, info);
  LoadAndShowOld(context, info);
  const NewTarget target = ConfirmOverwrite(context, info);
  CreateOutput(context, target);
  const bool crc_good = Decode(context, info);
  Publish(context, info, target, crc_good);
  if (crc_good) ShowResult(context);
  context.files.CloseRecord(context.files.vtx_file());
  // Message 48 stands on the console; the exit code says so too.
  if (!crc_good) base::EndProgram(static_cast<int>(Msg::kCrcError));
}

void CheckOldFile(ExtractContext& context) {
  const format::HeaderInfo info = ReadVtxHeader(context.files, context.vtx_fname);
  CompleteNames(context, info);
  LoadAndShowOld(context, info);
  context.files.CloseRecord(context.files.vtx_file());
}

}  // namespace verto::extract
