// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The command line over arbitrary tails: ParseArguments never stops, and
// ReadCommandLine stops only with 29, 31 or 35; what they leave is a mode letter the
// dispatch knows and upper-cased names of at most 79 characters, a
// completed ".VTX" name for the commands that work. Then the whole program
// runs with the tail on a host holding a few files: it ends with an exit
// code it defines and leaves no file open and no work file. (The names on
// a command line may name any place; only stored names are held to the
// current directory.)

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "base/error_stop.h"
#include "files/dos_names.h"
#include "files/fake_dos.h"
#include "fuzz/targets.h"
#include "shell/command_line.h"
#include "shell/console.h"
#include "shell/program.h"

namespace verto::fuzz {
namespace {

bool IsUpperCased(const std::string& name) {
  for (std::size_t i = 0; i < name.size(); i += files::SjisCharLength(name, i)) {
    const auto byte = static_cast<std::uint8_t>(name[i]);
    if (files::SjisCharLength(name, i) == 1 && byte >= 'a' && byte <= 'z') return false;
  }
  return true;
}

void CheckNames(const shell::CommandLine& line) {
  for (const std::string* name : {&line.vtx_fname, &line.old_fname, &line.new_fname}) {
    Check(name->size() <= files::kMaxFileName, "a name longer than 79 characters");
    Check(IsUpperCased(*name), "a name not upper-cased");
  }
}

}  // namespace

void FuzzCommandLine(std::span<const std::uint8_t> data) {
  const std::string tail(data.begin(), data.end());
  files::FakeDos dos;
  {
    shell::Console console(dos);
    console.Open();
    shell::CommandLine line;
    line.path_separator = shell::PathSeparatorFor(data.empty() || data[0] & 1 ? '-' : '/');
    try {
      shell::ParseArguments(tail, console, &line);
    } catch (const base::ProgramEnd&) {
      Check(false, "ParseArguments stopped the program");
    }
    Check(line.mode_letter == 0 ||
              std::string_view("CHTX").find(line.mode_letter) != std::string_view::npos,
          "a mode letter the dispatch does not know");
    CheckNames(line);

    shell::CommandLine read;
    read.path_separator = line.path_separator;
    try {
      shell::ReadCommandLine(tail, console, &read);
      Check(read.mode_letter == 0 ||
                std::string_view("CHTX").find(read.mode_letter) != std::string_view::npos,
            "a mode letter the dispatch does not know");
      CheckNames(read);
      if (read.mode_letter != 0 && read.mode_letter != 'H') {
        const std::string& vtx = read.vtx_fname;
        Check(vtx.size() >= 4 && vtx.substr(vtx.size() - 4) == ".VTX",
              "a difference-file name without .VTX");
      }
    } catch (const base::ProgramEnd& end) {
      Check(end.exit_code() == 29 || end.exit_code() == 31 || end.exit_code() == 35,
            "ReadCommandLine stopped with another number than 29, 31 or 35");
    }
  }

  dos.ClearCalls();
  dos.PutFile("/work/A.ORG", "The quick brown fox jumps over the lazy dog");
  dos.PutFile("/work/A.COM", "The lazy dog jumps over the quick brown fox!");
  dos.PutFile("/work/A.VTX", "not a difference file");
  dos.PushKeys("Y");
  const int exit_code = shell::RunProgram(tail, dos);
  Check(exit_code == 0 || exit_code == 1 || exit_code == 2 || (exit_code >= 29 && exit_code <= 53),
        "an exit code the program does not define");
  Check(dos.open_file_count() == 0 && dos.held_directory_count() == 0, "a file left open");
  Check(!dos.Exists("/work/LZSS_WRK.)1("), "the work file left behind");
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzCommandLine)
