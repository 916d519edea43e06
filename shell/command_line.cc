// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/command_line.h"

#include <algorithm>
#include <utility>

#include "base/error_stop.h"
#include "base/messages.h"
#include "files/dos_names.h"

namespace verto::shell {

using files::SplitName;
using files::SplitPath;
using files::UpperCaseSjis;

namespace {

constexpr std::size_t kSlots = 4;
constexpr std::string_view kModeLetters = "CHTX";
constexpr std::string_view kVtxExt = ".VTX";

std::string Cut(std::string_view text, std::size_t limit) {
  return std::string(text.substr(0, std::min(text.size(), limit)));
}

}  // namespace

std::string CommandTail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

std::vector<std::string> SplitArguments(std::string_view tail) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 0x20) ++i;
    const std::size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 0x20) ++i;
    if (i > start) arguments.emplace_back(tail.substr(start, i - start));
  }
  return arguments;
}

void ParseArguments(std::string_view command_tail, Console& console, CommandLine* line) {
  const std::vector<std::string> arguments = SplitArguments(command_tail);
  if (arguments.empty()) return;

  // slot[0] is the command letter, slot[1..3] the names; a fifth argument
  // and later ones are counted but not kept.
  std::string slot[kSlots];
  std::size_t stored = 0;
  for (const std::string& argument : arguments) {
    ++stored;
    if (stored <= kSlots) slot[stored - 1] = Cut(UpperCaseSjis(argument), base::kMaxText);
    if (stored == 1 && slot[0].size() > 1) {
      slot[1] = std::move(slot[0]);
      slot[0] = std::string(1, 'X');
      stored = 2;
    }
  }

  if (slot[0].size() != 1 || kModeLetters.find(slot[0][0]) == std::string_view::npos) {
    console.ConsoleWriteLine("\r\n" + slot[0] + " : " + base::GetMessage(base::Msg::kBadCommand));
    line->complaint = base::Msg::kBadCommand;
    return;
  }
  line->mode_letter = slot[0][0];

  std::string vtx, old_name, new_name;
  switch (line->mode_letter) {
    case 'C':
      if (stored == 3) {
        // C OLD NEW: the difference file is named after the new file, in the
        // current directory. An old file without extension makes the line bad.
        if (SplitPath(slot[1], line->path_separator).ext.empty()) break;
        new_name = slot[2];
        old_name = slot[1];
        vtx = SplitPath(new_name, line->path_separator).name + std::string(kVtxExt);
      } else if (stored == 4) {
        vtx = slot[1];
        old_name = slot[2];
        new_name = slot[3];
      }
      break;
    case 'X':
    case 'T':
      if (stored >= 2 && stored <= 4) {
        vtx = slot[1];
        if (stored >= 3) old_name = slot[2];
        if (stored == 4) new_name = slot[3];
      }
      break;
    default:  // 'H': the other arguments are ignored.
      break;
  }
  line->vtx_fname = Cut(vtx, files::kMaxFileName);
  line->old_fname = Cut(old_name, files::kMaxFileName);
  line->new_fname = Cut(new_name, files::kMaxFileName);
  line->vtx_fname_cut = vtx.size() > files::kMaxFileName;
  line->old_fname_cut = old_name.size() > files::kMaxFileName;
  line->new_fname_cut = new_name.size() > files::kMaxFileName;
}

void ReadCommandLine(std::string_view command_tail, Console& console, CommandLine* line,
                     bool show_banner) {
  ParseArguments(command_tail, console, line);
  if (line->mode_letter == 0 || line->mode_letter == 'H') return;

  if (line->vtx_fname.empty()) {
    console.ConsoleWriteLine(base::GetMessage(base::Msg::kBadCommandLine));
    line->mode_letter = 0;
    line->complaint = base::Msg::kBadCommandLine;
    return;
  }
  // A difference-file name cut at 79 characters could pass as some other
  // file's name.
  if (line->vtx_fname_cut) base::ErrorStop(base::Msg::kBadVtxFName, line->vtx_fname);
  const SplitName parts = SplitPath(line->vtx_fname, line->path_separator);
  if (!parts.ext.empty() && parts.ext != kVtxExt)
    base::ErrorStop(base::Msg::kBadVtxFName, line->vtx_fname);
  // The directory is kept whole (a host directory may be longer than a DOS
  // one). A completed name that no longer fits would name some other file,
  // so it is refused like a wrong extension.
  std::string completed = line->vtx_fname.substr(0, parts.dir_length);
  completed += parts.name;
  completed += kVtxExt;
  if (completed.size() > files::kMaxFileName)
    base::ErrorStop(base::Msg::kBadVtxFName, line->vtx_fname);
  line->vtx_fname = completed;

  if (show_banner) console.ConsoleWriteLine(base::GetMessage(base::Msg::kBanner));

  // DOS names end at 79 characters; a longer host path cut there would open,
  // create or rename some other file, so it is refused as that file.
  if (line->old_fname_cut) base::ErrorStop(base::Msg::kErrorInOpen, line->old_fname);
  if (line->new_fname_cut) {
    base::ErrorStop(line->mode_letter == 'C' ? base::Msg::kErrorInOpen : base::Msg::kErrorInCreate,
                    line->new_fname);
  }
}

}  // namespace verto::shell
