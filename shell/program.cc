// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/program.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error_stop.h"
#include "base/messages.h"
#include "create/create_command.h"
#include "extract/extract_command.h"
#include "files/file_services.h"
#include "image/old_image.h"
#include "shell/command_line.h"
#include "shell/console.h"
#include "shell/end_sequence.h"
#include "shell/options.h"
#include "shell/screens.h"

namespace verto::shell {

namespace {

// The lowest major version accepted: 2 passes, while 1 ends the run with exit code 39.
constexpr std::uint8_t kMinMajorVersion = 2;

// The process-wide state of one run.
struct Program {
  // The console and the file services work on the same host, which is held by reference and must
  // outlive the run.
  explicit Program(files::Dos& host) : dos(host), console(host), files(host) {}

  files::Dos& dos;
  Console console;
  files::FileServices files;
  CommandLine line;
  image::OldImage image;
  std::uint16_t running_crc = 0;
};

void ConsoleInit(Program& program) {
  program.console.Open();
  // Must come before ReadCommandLine, since the separator decides how default names are formed:
  // for "sub/new.com" a switch character '-' gives NEW.VTX, but '/' gives SUB/NEW.VTX.
  program.line.path_separator = PathSeparatorFor(program.dos.SwitchChar());
}

// The four file records start closed (FileServices is new); only the
// version check is left.
void ServicesInit(Program& program) {
  if (program.dos.MajorVersion() < kMinMajorVersion) base::ErrorStop(base::Msg::kDosVersion, "");
}

extract::ExtractContext MakeExtractContext(Program& program) {
  CommandLine& line = program.line;
  return extract::ExtractContext{.files = program.files,
                                 .console = program.console,
                                 .mode_letter = line.mode_letter,
                                 .vtx_fname = line.vtx_fname,
                                 .old_fname = line.old_fname,
                                 .new_fname = line.new_fname,
                                 .path_separator = line.path_separator,
                                 .image = program.image,
                                 .running_crc = program.running_crc};
}

// --check VTXFILE [OLDFILE]: the names read as those of X are, without the
// banner, then Extract's checks of the header and the old file alone. A
// count of names that fits no form is a bad line, as for X.
void CheckOption(Program& program, const std::vector<std::string>& names) {
  CommandLine& line = program.line;
  if (names.empty() || names.size() > 2) {
    program.console.ConsoleWriteLine(base::GetMessage(base::Msg::kBadCommandLine));
    line.complaint = base::Msg::kBadCommandLine;
  } else {
    std::string tail = "X";
    for (const std::string& name : names) tail += " " + name;
    ReadCommandLine(tail, program.console, &line, /*show_banner=*/false);
  }
  if (line.mode_letter != 'X') {
    ShowUsage(program.console);
    return;
  }
  extract::ExtractContext context = MakeExtractContext(program);
  extract::CheckOldFile(context);
}

// An action option replaces the command line's work; false when there is none.
bool DoOption(Program& program, const Options& options) {
  switch (options.action) {
    case Options::Action::kHelp:
      ShowLongHelp(program.console);
      return true;
    case Options::Action::kVersion:
      ShowVersion(program.console);
      return true;
    case Options::Action::kInfo:
      // As a command letter with no difference file: the complaint and the usage.
      if (options.info_fname_missing) {
        program.console.ConsoleWriteLine(base::GetMessage(base::Msg::kBadCommandLine));
        ShowUsage(program.console);
        program.line.complaint = base::Msg::kBadCommandLine;
      } else {
        ShowInfo(program.files, program.console, options.info_fname);
      }
      return true;
    case Options::Action::kCheck:
      CheckOption(program, options.rest);
      return true;
    case Options::Action::kNone:
      break;
  }
  return false;
}

void Dispatch(Program& program) {
  CommandLine& line = program.line;
  switch (line.mode_letter) {
    case 'C': {
      create::CreateContext context{.files = program.files,
                                    .console = program.console,
                                    .vtx_fname = line.vtx_fname,
                                    .old_fname = line.old_fname,
                                    .new_fname = line.new_fname,
                                    .path_separator = line.path_separator,
                                    .image = program.image,
                                    .running_crc = program.running_crc};
      create::CreateCommand(context);
      break;
    }
    case 'X':
    case 'T': {
      extract::ExtractContext context = MakeExtractContext(program);
      extract::ExtractCommand(context);
      break;
    }
    case 'H':
      ShowHelp(program.console);
      break;
    default:
      ShowUsage(program.console);
      break;
  }
}

int RunOptionsAndProgram(std::string_view command_tail, const Options& options, files::Dos& dos) {
  Program program(dos);
  program.console.set_answer_yes(options.yes);
  return RunToEnd(program.files, program.console,
                  [&] {
                    ConsoleInit(program);
                    ServicesInit(program);
                    if (!DoOption(program, options)) {
                      ReadCommandLine(command_tail, program.console, &program.line);
                      Dispatch(program);
                    }
                    // A bad line fails after its usage screen, so that a script can tell.
                    const std::optional<base::Msg>& complaint = program.line.complaint;
                    if (complaint) base::EndProgram(static_cast<int>(*complaint));
                  })
      .exit_code;
}

}  // namespace

int RunProgram(std::string_view command_tail, files::Dos& dos) {
  // Default options mean no action and no --yes. The tail is not searched for long options, so
  // "--help" in it is ordinary command text.
  return RunOptionsAndProgram(command_tail, Options{}, dos);
}

int RunProgram(int argc, const char* const* argv, files::Dos& dos) {
  const Options options = TakeOptions(argc, argv);
  // CommandTail is given an argv-shaped list, so the program name goes back in front, with a
  // substitute for an empty argv. The other pointers refer to strings owned by options.rest, which
  // must stay unchanged until the run is over.
  std::vector<const char*> rest = {argc > 0 ? argv[0] : "verto"};
  for (const std::string& argument : options.rest) rest.push_back(argument.c_str());
  return RunOptionsAndProgram(CommandTail(static_cast<int>(rest.size()), rest.data()), options,
                              dos);
}

}  // namespace verto::shell
