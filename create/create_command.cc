// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "create/create_command.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/error_stop.h"
#include "base/messages.h"
#include "create/create_steps.h"
#include "format/header.h"

namespace verto::create {
namespace {

using base::GetMessage;
using base::Msg;

constexpr std::size_t kRatioWidth = 6;

// The exact value of ratio (not negative) times 100, rounded once to an
// integer, a half up. A double is m / 2^s exactly, m an integer of 53 bits,
// so this is (100 m + 2^(s-1)) / 2^s in integers; rounding r * 100 in
// floating point first would round twice (1.7649999999999999 gave 1.77).
std::uint64_t RoundedHundredths(double ratio) {
  constexpr int kMantissaBits = 53;
  // No ratio comes near this; it keeps the integers below 2^64.
  constexpr double kCeiling = 4294967296.0;
  if (!(ratio > 0.0)) return 0;
  ratio = std::min(ratio, kCeiling);
  int exponent = 0;
  const double fraction = std::frexp(ratio, &exponent);  // ratio = fraction * 2^exponent
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, kMantissaBits));
  const int shift = kMantissaBits - exponent;   // ratio = mantissa / 2^shift; 20 or more
  const std::uint64_t scaled = mantissa * 100;  // Below 2^60.
  // With a shift of 61 or more, scaled is below half of 2^shift.
  if (shift > 60) return 0;
  return (scaled + (std::uint64_t{1} << (shift - 1))) >> shift;
}

}  // namespace

std::string RatioText(std::int32_t packed_size, std::int32_t new_size) {
  const double ratio =
      new_size == 0 ? 0.0
                    : static_cast<double>(packed_size) / static_cast<double>(new_size) * 100.0;
  const std::uint64_t hundredths = RoundedHundredths(ratio);
  const std::uint64_t cents = hundredths % 100;
  std::string text =
      std::to_string(hundredths / 100) + (cents < 10 ? ".0" : ".") + std::to_string(cents);
  if (text.size() < kRatioWidth) text.insert(0, kRatioWidth - text.size(), ' ');
  if (text.size() > kRatioWidth) text.resize(kRatioWidth);
  return text;
}

namespace {

// The work file and a new difference file are made under these stems.
constexpr std::string_view kWorkFileStem = "LZSS_WRK";
constexpr std::string_view kVtxFileStem = "LZSS_VTX";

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
    base::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  const std::string question = context.vtx_fname + " " + GetMessage(Msg::kOverWrite);
  if (!context.console.AskYesNo(question)) base::EndProgram(base::kExitDeclinedCreate);
  return target;
}

// Opens the new file and makes the work file; fills new_size, stamp and
// attributes.
void OpenNewAndWork(CreateContext& context, format::HeaderInfo& info) {
  files::FileServices& files = context.files;
  if (!files.OpenByModes(files.new_file(), "I", context.new_fname)) {
    base::ErrorStop(Msg::kErrorInOpen, context.new_fname);
  }
  files::Destination work_destination;
  if (!files.FindDestination(kWorkFileName, &work_destination) ||
      !files.CreateBeside(files.work_file(), work_destination, kWorkFileStem, "")) {
    base::ErrorStop(Msg::kErrorInCreate, context.vtx_fname);
  }
  MeasureNewFile(files, context.new_fname, info);
}

// The line that names the three files.
void ShowCreating(CreateContext& context) {
  std::string creating = GetMessage(Msg::kCreating) + " " + context.vtx_fname + " " +
                         GetMessage(Msg::kFrom) + " " + context.new_fname + " " +
                         GetMessage(Msg::kWith) + " " + context.old_fname;
  if (creating.size() > base::kMaxText) creating.resize(base::kMaxText);
  context.console.StdOutWriteLine(creating);
}

// Shows the stream's size as a share of the new file.
void ShowRatio(CreateContext& context, const format::HeaderInfo& info) {
  context.console.ResultWriteLine("  " + GetMessage(Msg::kRatio) + "(" +
                                  RatioText(info.packed_size, info.new_size) + "%)");
}

// Makes the difference file beside its name and writes it; returns the
// stamp it gets.
std::uint32_t WriteVtx(CreateContext& context, const format::HeaderInfo& info, VtxTarget& target) {
  files::FileServices& files = context.files;
  if (!target.exists && !files.FindDestination(context.vtx_fname, &target.destination)) {
    base::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  // A read-only difference file is not written over.
  if (files.IsReadOnly(target.destination) ||
      !files.CreateBeside(files.vtx_file(), target.destination, kVtxFileStem, context.vtx_fname)) {
    base::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
  return AssembleVtx(files, info, context.running_crc, context.new_fname, context.old_fname,
                     context.path_separator);
}

// The finished difference file takes its name: over the file the user
// confirmed, or into a name still free; where the host refuses, the earlier
// file stays and the new one goes.
void Publish(CreateContext& context, const VtxTarget& target, std::uint32_t stamp) {
  files::Completion completion;
  completion.stamp = stamp;
  completion.replace = target.exists;
  if (!context.files.FinishAndPublish(context.files.vtx_file(), target.destination, completion)) {
    base::ErrorStop(Msg::kErrorInOpen, context.vtx_fname);
  }
}

}  // namespace

void CreateCommand(CreateContext& context) {
  format::HeaderInfo info;
  VtxTarget target = ConfirmOverwrite(context);
  LoadOld(context.files, context.old_fname, context.search, context.image, context.running_crc,
          info);
  OpenNewAndWork(context, info);
  ShowCreating(context);
  EncodeNewFile(context.files, context.image, context.search, context.clock, info,
                context.running_crc);
  ShowRatio(context, info);
  const std::uint32_t stamp = WriteVtx(context, info, target);
  Publish(context, target, stamp);
}

}  // namespace verto::create
