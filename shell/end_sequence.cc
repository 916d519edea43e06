// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/end_sequence.h"

#include <new>
#include <string>

#include "base/error_stop.h"

namespace verto::shell {

namespace {

// A break that keeps arriving (a key held down, signals in a row) cannot
// hold the end sequence up for long: each step is tried this often at most.
constexpr int kStepAttempts = 8;

// Runs one step of the end sequence. Every host call looks for a pending
// break and ends the program through ProgramEnd before doing its work; the
// program is ending already, so such a break is absorbed here and the step
// is run once more. Any other failure (memory, say) gives the step up: the
// sequence goes on with the next one.
template <typename Step>
void RunStep(Step step) {
  for (int attempt = 0; attempt < kStepAttempts; ++attempt) {
    try {
      step();
      return;
    } catch (const base::ProgramEnd&) {
    } catch (...) {
      return;
    }
  }
}

void CloseIfOpen(files::FileServices& files, files::FileRecord& record) {
  RunStep([&] {
    if (record.is_open()) files.CloseRecord(record);
  });
}

}  // namespace

void ExitCleanup(files::FileServices& files) {
  files::FileRecord* const records[] = {&files.new_file(), &files.old_file(), &files.vtx_file(),
                                        &files.work_file()};
  for (files::FileRecord* record : records) CloseIfOpen(files, *record);
  // What the program made and did not finish: a file written beside its
  // final name (the work file among them) or one closed and not yet deleted.
  for (files::FileRecord* record : records) {
    if (record->temporary() || record->delete_pending()) {
      RunStep([&] { files.DeleteRecordFile(*record); });
    }
  }
}

void ConsoleExit(Console& console, std::string_view error_text) {
  if (!error_text.empty()) {
    // Handed over in pieces of one console buffer: a break that ends a
    // write-out leaves that piece waiting in the buffer, where the close
    // below passes it on, so no piece is lost and none appears twice.
    try {
      const std::string text = std::string(error_text) + "\x07\r\n";
      for (std::size_t at = 0; at < text.size(); at += TextOutput::kBufferSize) {
        try {
          console.ConsoleWrite(std::string_view(text).substr(at, TextOutput::kBufferSize));
        } catch (const base::ProgramEnd&) {
        }
      }
    } catch (...) {
    }
  }
  RunStep([&] { console.CloseAll(); });
}

void RunEndSequence(files::FileServices& files, Console& console, std::string_view error_text) {
  ExitCleanup(files);
  ConsoleExit(console, error_text);
}

RunEnd RunToEnd(files::FileServices& files, Console& console, const std::function<void()>& body) {
  RunEnd end;
  try {
    body();
  } catch (const base::ProgramEnd& stop) {
    end = {stop.exit_code(), stop.error_text()};
  } catch (const std::bad_alloc&) {  // The allocator's failure hook.
    try {
      base::NoMemoryStop(files.dos().FreeMemoryBytes());
    } catch (const base::ProgramEnd& stop) {  // Error 38, or a break while asking for the figure.
      end = {stop.exit_code(), stop.error_text()};
    }
  } catch (...) {
    end = {base::kExitInternalFault,
           base::ErrorText(static_cast<std::uint8_t>(base::kExitInternalFault), "")};
  }
  RunEndSequence(files, console, end.error_text);
  end.exit_code &= 0xFF;
  return end;
}

}  // namespace verto::shell
