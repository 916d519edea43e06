// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "shell/options.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/error_stop.h"
#include "base/messages.h"
#include "vtx/vtx.hpp"

namespace verto::shell {
namespace {

// A lead block and a header with its attribute block take at most 1,311
// bytes; the rest of the file is the token stream, which --info skips.
constexpr std::size_t kHeaderRoom = 4096;

// --info is for the host's scripts, so its lines end as the host's text
// lines do, not with the CR LF of the DOS screens: a value taken with sed or
// read then carries no CR.
#ifdef _WIN32
constexpr std::string_view kHostLineEnd = "\r\n";
#else
constexpr std::string_view kHostLineEnd = "\n";
#endif

// The digit count is a minimum width, filled with zeros: Hex(0x20, 4) gives "0x0020", and a value
// that needs more digits is printed whole.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, value);
  return text;
}

std::string DateText(std::uint32_t stamp) {
  const vtx::DateTime t = vtx::SplitStamp(stamp);
  char text[64];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

}  // namespace

Options TakeOptions(int argc, const char* const* argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help") {
      options.action = Options::Action::kHelp;
    } else if (argument == "--version") {
      options.action = Options::Action::kVersion;
    } else if (argument == "--yes") {
      options.yes = true;
    } else if (argument == "--info") {
      options.action = Options::Action::kInfo;
      options.info_fname_missing = i + 1 >= argc;
      if (!options.info_fname_missing) options.info_fname = argv[++i];
    } else if (argument == "--check") {
      options.action = Options::Action::kCheck;
      ++i;
      break;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) options.rest.emplace_back(argv[i]);
  return options;
}

void ShowVersion(Console& console) {
  console.StdOutWriteLine(base::GetMessage(base::Msg::kBanner));
  console.StdOutWriteLine(base::GetMessage(base::Msg::kCopyingFirst));
}

void ShowInfo(files::FileServices& files, Console& console, const std::string& vtx_fname) {
  files::FileRecord& vtx_file = files.vtx_file();
  if (!files.OpenByModes(vtx_file, "I", vtx_fname))
    base::ErrorStop(base::Msg::kNotExist, vtx_fname);
  std::vector<std::uint8_t> head(kHeaderRoom);
  head.resize(files.ReadBlock(vtx_file, head));
  files.CloseRecord(vtx_file);

  vtx::Info info;
  const int number = vtx::Inspect(head, &info);
  if (number != 0) {
    const auto msg = static_cast<base::Msg>(number);
    const bool named = msg == base::Msg::kNotVtxFile || msg == base::Msg::kUnknownArchiver ||
                       msg == base::Msg::kLharc || msg == base::Msg::kTesk;
    base::ErrorStop(msg, named ? std::string_view(vtx_fname) : std::string_view());
  }
  const auto line = [&console](std::string_view field, const std::string& value) {
    console.StdOutWrite(std::string(field) + ": " + value + std::string(kHostLineEnd));
  };
  line("new_name", info.new_name);
  line("new_size", std::to_string(info.new_size));
  line("new_crc", Hex(info.new_crc, 4));
  line("old_name", info.old_name);
  line("old_size", std::to_string(info.old_size));
  line("old_crc", Hex(info.old_crc, 4));
  line("stamp", Hex(info.stamp, 8));
  line("date", DateText(info.stamp));
  line("attributes", Hex(info.attributes, 2));
  line("token_layout", info.large_layout ? "18/14" : "16/16");
  line("header_layout", info.older_header ? "older" : "current");
  line("lead_block", std::to_string(info.lead_block));
  line("stream_size", std::to_string(info.stream_size));
  // The lines are the whole answer: one that did not go out (a full disk
  // under the file they are sent to) makes the run a failed write, as a
  // file the program writes would.
  const TextOutput& out = console.std_out_file();
  if (out.failed()) base::ErrorStop(base::Msg::kErrorInWriting, "");
  if (out.cut_short()) base::ErrorStop(base::Msg::kDiskFull, "");
}

}  // namespace verto::shell
