// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// Every host call of a Create and of an Extract, made to fail in turn. Each
// scenario is run once to log its calls; then each call that can fail is
// failed in each way it can (an error, no handle left, a short read, a short
// write, a full disk; the calls whose failures are ignored with an error),
// and the run must end with the exit code and message that failure gives,
// leave no work file, leave no file whose write failed, and lose no file
// that was there before unless the user confirmed its replacement and the
// new version is complete.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/error_stop.h"
#include "base/messages.h"
#include "files/fake_dos.h"
#include "shell/program.h"

namespace verto {
namespace {

using base::Msg;
using files::CallKind;
using files::DosError;
using files::FakeDos;

constexpr char kWorkFile[] = "LZSS_WRK.)1(";

std::string OldText() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "abcdefghij"[(i * 7 + i / 13) % 10];
  return text;
}

std::string NewText() {
  std::string text = OldText();
  text.insert(100, "INSERTED TEXT");
  text.replace(3000, 50, std::string(50, '#'));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

std::string LastComponent(const std::string& name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The fake's rule for a fault's name: the whole name or its last component.
bool RuleMatches(const std::string& name, const std::string& rule) {
  return rule.empty() || Upper(name) == Upper(rule) || Upper(LastComponent(name)) == Upper(rule);
}

// The difference file that rebuilds NEW.COM (NewText) from OLD.ORG.
std::string MakeDifferenceFile() {
  FakeDos dos;
  dos.PutFile("/work/OLD.ORG", OldText());
  dos.PutFile("/work/NEW.COM", NewText());
  EXPECT_EQ(shell::RunProgram("c OLD.ORG NEW.COM", dos), 0);
  return *dos.GetFileText("/work/NEW.VTX");
}

const std::string& DifferenceFile() {
  static const std::string vtx = MakeDifferenceFile();
  return vtx;
}

// True when vtx rebuilds the new file from the old one.
bool Rebuilds(const std::string& vtx) {
  FakeDos dos;
  dos.PutFile("/work/OLD.ORG", OldText());
  dos.PutFile("/work/NEW.VTX", vtx);
  return shell::RunProgram("x NEW.VTX OLD.ORG NEW.COM", dos) == 0 &&
         dos.GetFileText("/work/NEW.COM") == NewText();
}

enum class Command { kCreate, kExtract };

struct Scenario {
  std::string name;
  Command command;
  std::string tail;
  std::function<void(FakeDos&)> setup;
};

std::vector<Scenario> Scenarios() {
  return {
      // A difference file is made again over an earlier one, confirmed.
      {"CreateOverAnEarlierDifferenceFile", Command::kCreate, "c OLD.ORG NEW.COM",
       [](FakeDos& dos) {
         dos.PutFile("/work/OLD.ORG", OldText());
         dos.PutFile("/work/NEW.COM", NewText());
         dos.PutFile("/work/NEW.VTX", "an earlier difference file");
         dos.PushKeys("Y");
       }},
      // The usual update in place: the old version under the new name is
      // renamed to the stored old name, the new version written, confirmed.
      {"ExtractInPlace", Command::kExtract, "x NEW",
       [](FakeDos& dos) {
         dos.PutFile("/work/NEW.COM", OldText());
         dos.PutFile("/work/NEW.VTX", DifferenceFile());
         dos.PushKeys("Y");
       }},
      // Old file under its own name and another file under the new name,
      // confirmed: that file is replaced.
      {"ExtractOverAnotherFile", Command::kExtract, "x NEW",
       [](FakeDos& dos) {
         dos.PutFile("/work/OLD.ORG", OldText());
         dos.PutFile("/work/NEW.COM", "the version that is there now");
         dos.PutFile("/work/NEW.VTX", DifferenceFile());
         dos.PushKeys("Y");
       }},
  };
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

enum class FaultClass { kError, kNoHandle, kShortRead, kShortWrite, kDiskFull, kIgnored };

const char* FaultName(FaultClass fault) {
  switch (fault) {
    case FaultClass::kError:
      return "error";
    case FaultClass::kNoHandle:
      return "no handle";
    case FaultClass::kShortRead:
      return "short read";
    case FaultClass::kShortWrite:
      return "short write";
    case FaultClass::kDiskFull:
      return "disk full";
    case FaultClass::kIgnored:
      return "ignored failure";
  }
  return "?";
}

std::vector<FaultClass> FaultsFor(const FakeDos::Call& call) {
  switch (call.kind) {
    case CallKind::kOpen:
    case CallKind::kCreateNew:
    case CallKind::kHoldParent:
      return {FaultClass::kError, FaultClass::kNoHandle};
    case CallKind::kLookUpEntry:
    case CallKind::kCommit:
    case CallKind::kPublish:
    case CallKind::kGetStamp:
    case CallKind::kSetStamp:
    case CallKind::kGetHandleAttributes:
    case CallKind::kSetHandleAttributes:
      return {FaultClass::kError};
    case CallKind::kRead:
      return {FaultClass::kError, FaultClass::kShortRead};
    case CallKind::kWrite:
      if (call.count == 0) return {FaultClass::kError};
      return {FaultClass::kError, FaultClass::kShortWrite, FaultClass::kDiskFull};
    case CallKind::kSeek:
    case CallKind::kClose:
    case CallKind::kGetAttributes:
    case CallKind::kSetAttributes:
    case CallKind::kCopyMetadata:
    case CallKind::kDeleteIfSame:
    // The fake's files keep one id for life: the one CreateNew gave still
    // names the file made.
    case CallKind::kIdentifyHandle:
      return {FaultClass::kIgnored};
    default:
      return {};
  }
}

FakeDos::Fault MakeFault(const FakeDos::Call& call, int nth, FaultClass fault) {
  FakeDos::Fault rule{.kind = call.kind, .name = call.name, .nth = nth};
  switch (fault) {
    case FaultClass::kError:
      rule.error = call.kind == CallKind::kRead    ? DosError::kReadFault
                   : call.kind == CallKind::kWrite ? DosError::kWriteFault
                                                   : DosError::kAccessDenied;
      break;
    case FaultClass::kNoHandle:
      rule.error = DosError::kTooManyOpenFiles;
      break;
    case FaultClass::kShortRead:
      rule.short_count = call.count > 1 ? 1 : 0;
      break;
    case FaultClass::kShortWrite:
      rule.short_count = static_cast<std::uint16_t>(call.count / 2);
      break;
    case FaultClass::kDiskFull:
      rule.short_count = 0;
      break;
    case FaultClass::kIgnored:
      rule.error = DosError::kGeneralFailure;
      break;
  }
  return rule;
}

// What one failure must end in: the exit code and the error text's subject
// (empty: no name). Rows are looked up by the command, the call's kind and
// file, the kind of failure and whether the call is the decoder's.
struct Outcome {
  int exit_code;
  std::string subject;
};

struct Row {
  std::string scenario;
  CallKind kind;
  std::string file;  // "" for any file.
  FaultClass fault;
  std::optional<bool> decoding;  // Extract: the call comes after the new file was created.
  Outcome outcome;
  int nth = 0;  // Only the nth call of its kind on that file; 0 for every one.
};

constexpr int N(Msg msg) { return static_cast<int>(msg); }

const std::vector<Row>& Table() {
  using F = FaultClass;
  using K = CallKind;
  static const std::string kCreate = "CreateOverAnEarlierDifferenceFile";
  static const std::string kInPlace = "ExtractInPlace";
  static const std::string kOver = "ExtractOverAnotherFile";
  static const std::vector<Row> rows = [] {
    std::vector<Row> table = {
        {kCreate, K::kOpen, "OLD.ORG", F::kError, {}, {N(Msg::kErrorInOpen), "OLD.ORG"}},
        {kCreate, K::kRead, "OLD.ORG", F::kError, {}, {N(Msg::kErrorInReading), "OLD.ORG"}},
        {kCreate, K::kRead, "OLD.ORG", F::kShortRead, {}, {N(Msg::kErrorInReading), "OLD.ORG"}},
        {kCreate, K::kOpen, "NEW.COM", F::kError, {}, {N(Msg::kErrorInOpen), "NEW.COM"}},
        {kCreate, K::kRead, "NEW.COM", F::kError, {}, {N(Msg::kEncodeFailed), ""}},
        {kCreate, K::kRead, "NEW.COM", F::kShortRead, {}, {N(Msg::kEncodeFailed), ""}},
        {kCreate, K::kHoldParent, kWorkFile, F::kError, {}, {N(Msg::kErrorInCreate), "NEW.VTX"}},
        {kCreate, K::kLookUpEntry, kWorkFile, F::kError, {}, {N(Msg::kErrorInCreate), "NEW.VTX"}},
        {kCreate, K::kCreateNew, kWorkFile, F::kError, {}, {N(Msg::kErrorInCreate), "NEW.VTX"}},
        {kCreate, K::kWrite, kWorkFile, F::kError, {}, {N(Msg::kEncodeFailed), ""}},
        {kCreate, K::kWrite, kWorkFile, F::kShortWrite, {}, {N(Msg::kEncodeFailed), ""}},
        {kCreate, K::kWrite, kWorkFile, F::kDiskFull, {}, {N(Msg::kEncodeFailed), ""}},
        {kCreate, K::kRead, kWorkFile, F::kError, {}, {N(Msg::kErrorInReading), kWorkFile}},
        {kCreate, K::kRead, kWorkFile, F::kShortRead, {}, {N(Msg::kErrorInReading), kWorkFile}},
        // The difference file, under whatever name it is written before it is complete.
        {kCreate, K::kHoldParent, "NEW.VTX", F::kError, {}, {N(Msg::kErrorInOpen), "NEW.VTX"}},
        {kCreate, K::kLookUpEntry, "NEW.VTX", F::kError, {}, {N(Msg::kErrorInOpen), "NEW.VTX"}},
        {kCreate, K::kCreateNew, "", F::kError, {}, {N(Msg::kErrorInOpen), "NEW.VTX"}},
        {kCreate, K::kCommit, "", F::kError, {}, {N(Msg::kErrorInWriting), "NEW.VTX"}},
        {kCreate, K::kPublish, "", F::kError, {}, {N(Msg::kErrorInOpen), "NEW.VTX"}},
        // The new file's stamp and attributes go into the header: never a
        // default in place of a value that could not be read.
        {kCreate, K::kGetStamp, "NEW.COM", F::kError, {}, {N(Msg::kErrorInReading), "NEW.COM"}},
        {kCreate,
         K::kGetHandleAttributes,
         "NEW.COM",
         F::kError,
         {},
         {N(Msg::kErrorInReading), "NEW.COM"}},
        {kCreate, K::kSetStamp, "", F::kError, {}, {N(Msg::kErrorInWriting), "NEW.VTX"}},
        {kCreate, K::kWrite, "", F::kError, {}, {N(Msg::kErrorInWriting), "NEW.VTX"}},
        {kCreate, K::kWrite, "", F::kShortWrite, {}, {N(Msg::kDiskFull), "NEW.VTX"}},
        {kCreate, K::kWrite, "", F::kDiskFull, {}, {N(Msg::kDiskFull), "NEW.VTX"}},
    };
    for (const std::string& extract : {kInPlace, kOver}) {
      const std::vector<Row> rows_of_both = {
          {extract, K::kOpen, "NEW.VTX", F::kError, {}, {N(Msg::kNotExist), "NEW.VTX"}},
          {extract, K::kRead, "NEW.VTX", F::kError, false, {N(Msg::kErrorInReading), "NEW.VTX"}},
          {extract, K::kRead, "NEW.VTX", F::kShortRead, false, {N(Msg::kNotVtxFile), "NEW.VTX"}},
          {extract, K::kRead, "NEW.VTX", F::kError, true, {N(Msg::kDecodeFailed), "NEW.VTX"}},
          {extract, K::kRead, "NEW.VTX", F::kShortRead, true, {N(Msg::kDecodeFailed), "NEW.VTX"}},
          // The old file (under whichever name it was found) while it is loaded.
          {extract, K::kOpen, "", F::kError, {}, {N(Msg::kErrorInOpen), ""}},
          {extract, K::kRead, "", F::kError, {}, {N(Msg::kErrorInReading), ""}},
          {extract, K::kRead, "", F::kShortRead, {}, {N(Msg::kBadOldCrc), ""}},
          // The new file, under whatever name it is written before it is complete.
          {extract, K::kHoldParent, "NEW.COM", F::kError, {}, {N(Msg::kErrorInCreate), "NEW.COM"}},
          {extract, K::kLookUpEntry, "NEW.COM", F::kError, {}, {N(Msg::kErrorInCreate), "NEW.COM"}},
          {extract, K::kCreateNew, "", F::kError, {}, {N(Msg::kErrorInCreate), "NEW.COM"}},
          {extract, K::kCommit, "", F::kError, {}, {N(Msg::kErrorInWriting), "NEW.COM"}},
          {extract, K::kPublish, "", F::kError, {}, {N(Msg::kErrorInCreate), "NEW.COM"}},
          {extract, K::kSetStamp, "", F::kError, {}, {N(Msg::kErrorInWriting), "NEW.COM"}},
          {extract,
           K::kSetHandleAttributes,
           "",
           F::kError,
           {},
           {N(Msg::kErrorInWriting), "NEW.COM"}},
          {extract, K::kWrite, "", F::kError, {}, {N(Msg::kDecodeFailed), "NEW.VTX"}},
          {extract, K::kWrite, "", F::kShortWrite, {}, {N(Msg::kDecodeFailed), "NEW.VTX"}},
          {extract, K::kWrite, "", F::kDiskFull, {}, {N(Msg::kDecodeFailed), "NEW.VTX"}},
      };
      table.insert(table.end(), rows_of_both.begin(), rows_of_both.end());
    }
    // Looking for the stored old name: in place there is none, so failing
    // to open it changes nothing; otherwise the new name is taken for the
    // old file, which is not the right one.
    table.insert(
        table.begin(),
        {{kInPlace, K::kOpen, "OLD.ORG", F::kError, {}, {0, ""}, 1},
         {kOver, K::kOpen, "OLD.ORG", F::kError, {}, {N(Msg::kBadOldSize), "NEW.COM"}, 1}});
    return table;
  }();
  return rows;
}

struct FaultedRun {
  int exit_code = 0;
  FakeDos dos;
  std::map<std::string, std::vector<std::uint8_t>> before;
};

void Start(const Scenario& scenario, FaultedRun& run, const std::optional<FakeDos::Fault>& fault) {
  scenario.setup(run.dos);
  run.before = run.dos.Snapshot();
  if (fault) run.dos.AddFault(*fault);
  run.exit_code = shell::RunProgram(scenario.tail, run.dos);
}

std::string ErrorTextOf(const Outcome& outcome) {
  return base::ErrorText(static_cast<std::uint8_t>(outcome.exit_code), outcome.subject) + "\a\r\n";
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class FaultMatrix : public testing::TestWithParam<Scenario> {};

TEST_P(FaultMatrix, EveryFailureEndsAsItShouldAndLosesNothing) {
  const Scenario& scenario = GetParam();
  FaultedRun clean;
  Start(scenario, clean, std::nullopt);
  ASSERT_EQ(clean.exit_code, 0) << clean.dos.console_output();
  const std::vector<FakeDos::Call> log = clean.dos.calls();
  const bool is_create = scenario.command == Command::kCreate;
  const std::string result_name = is_create ? "/work/NEW.VTX" : "/work/NEW.COM";

  std::set<FaultClass> classes_tried;
  bool decoding = false;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const FakeDos::Call& call = log[i];
    if (!is_create && call.kind == CallKind::kCreateNew) decoding = true;
    // Console and standard output: their failures are ignored.
    const bool text_output = call.kind == CallKind::kWrite && call.name.front() == '<';
    int nth = 0;
    for (std::size_t j = 0; j <= i; ++j) {
      nth += log[j].kind == call.kind && RuleMatches(log[j].name, call.name) ? 1 : 0;
    }
    for (FaultClass fault : FaultsFor(call)) {
      const std::string what = std::string(files::CallKindName(call.kind)) + " " + call.name +
                               " (call " + std::to_string(i) + "): " + FaultName(fault);
      SCOPED_TRACE(what);
      classes_tried.insert(fault);
      FaultedRun run;
      Start(scenario, run, MakeFault(call, nth, fault));
      FakeDos& dos = run.dos;
      const std::string& console = dos.console_output();

      // The outcome.
      if (fault == FaultClass::kNoHandle) {
        EXPECT_EQ(run.exit_code, N(Msg::kTooManyFiles));
        EXPECT_TRUE(EndsWith(console, ErrorTextOf({N(Msg::kTooManyFiles), ""}))) << console;
      } else if (fault == FaultClass::kIgnored || text_output) {
        // Going on is all the host allows: the result may only be refused
        // where it would otherwise come out wrong.
        if (run.exit_code != 0) {
          EXPECT_TRUE(
              run.exit_code == N(Msg::kErrorInOpen) || run.exit_code == N(Msg::kNotVtxFile) ||
              run.exit_code == N(Msg::kBadOldSize) || run.exit_code == N(Msg::kEncodeFailed) ||
              run.exit_code == N(Msg::kErrorInReading))
              << "exit code " << run.exit_code << console;
        }
      } else {
        const Row* row = nullptr;
        for (const Row& candidate : Table()) {
          if (candidate.scenario == scenario.name && candidate.kind == call.kind &&
              (candidate.nth == 0 || candidate.nth == nth) && candidate.fault == fault &&
              (candidate.file.empty() || Upper(candidate.file) == Upper(call.name)) &&
              (!candidate.decoding || *candidate.decoding == decoding)) {
            row = &candidate;
            break;
          }
        }
        if (row == nullptr) {
          ADD_FAILURE() << "no row in the table";
          continue;
        }
        Outcome expected = row->outcome;
        if (expected.exit_code != 0 && expected.subject.empty() &&
            (row->outcome.exit_code == N(Msg::kErrorInOpen) ||
             row->outcome.exit_code == N(Msg::kErrorInReading) ||
             row->outcome.exit_code == N(Msg::kBadOldCrc))) {
          expected.subject = call.name;  // The old file, under whichever name it was found.
        }
        EXPECT_EQ(run.exit_code, expected.exit_code) << console;
        if (expected.exit_code != 0) {
          EXPECT_TRUE(EndsWith(console, ErrorTextOf(expected))) << console;
        }
      }

      // No work file after any ending, unless the host refused to delete it.
      const bool work_delete_failed =
          call.kind == CallKind::kDeleteIfSame && call.name == kWorkFile;
      if (!work_delete_failed) {
        EXPECT_FALSE(dos.Exists("/work/LZSS_WRK.)1(")) << "work file left";
      }
      // A close the host refused leaves its handle open; nothing else may.
      if (call.kind != CallKind::kClose) {
        EXPECT_EQ(dos.open_file_count(), 0);
      }

      // A file whose write failed is gone.
      if (call.kind == CallKind::kWrite && !text_output) {
        EXPECT_FALSE(dos.Exists(call.name)) << call.name << " was left behind";
      }

      // A success is a complete result under its own name, and nothing
      // written on the way is left beside it.
      bool complete = false;
      if (run.exit_code == 0) {
        if (const std::optional<std::string> bytes = dos.GetFileText(result_name)) {
          complete = is_create ? Rebuilds(*bytes) : *bytes == NewText();
        }
      }
      const bool temporary_delete_failed = call.kind == CallKind::kDeleteIfSame;
      if (!temporary_delete_failed) {
        for (const std::string& path : dos.ListFiles()) {
          EXPECT_NE(LastComponent(path).rfind("LZSS_", 0), 0u) << path << " left behind";
        }
      }
      if (run.exit_code == 0 && fault != FaultClass::kIgnored) {
        EXPECT_TRUE(complete) << "success reported for an incomplete result";
      }

      // Nothing that was there is lost, unless the user confirmed and the
      // new version is complete.
      const bool confirmed = dos.keys_left() == 0;
      if (!(confirmed && complete)) {
        std::multiset<std::vector<std::uint8_t>> contents;
        for (const auto& [path, bytes] : dos.Snapshot()) contents.insert(bytes);
        for (const auto& [path, bytes] : run.before) {
          const auto it = contents.find(bytes);
          EXPECT_NE(it, contents.end()) << path << " lost";
          if (it != contents.end()) contents.erase(it);
        }
      }
    }
  }
  EXPECT_EQ(classes_tried.size(), 6u) << "every kind of failure has its place in the run";
}

// A break at each call of a Create over an earlier difference file: the
// earlier file is there afterwards, or a complete new one under its name;
// neither the work file nor the one written beside is left.
TEST(BreakMatrix, CreateOverAnEarlierDifferenceFileLosesNothing) {
  const Scenario scenario = Scenarios().front();
  FaultedRun clean;
  Start(scenario, clean, std::nullopt);
  ASSERT_EQ(clean.exit_code, 0);
  const std::size_t calls = clean.dos.calls().size();
  for (std::size_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("break at call " + std::to_string(n));
    FakeDos dos;
    scenario.setup(dos);
    const std::string earlier = *dos.GetFileText("/work/NEW.VTX");
    dos.RequestBreakAtCall(static_cast<int>(n));
    const int exit_code = shell::RunProgram(scenario.tail, dos);
    EXPECT_TRUE(exit_code == 255 || exit_code == 0) << exit_code;
    EXPECT_FALSE(dos.Exists("/work/LZSS_WRK.)1("));
    const std::optional<std::string> vtx = dos.GetFileText("/work/NEW.VTX");
    const std::optional<std::string> written = dos.GetFileText("/work/LZSS_VTX.)1(");
    ASSERT_TRUE(vtx) << "the earlier difference file is lost";
    EXPECT_TRUE(*vtx == earlier || Rebuilds(*vtx));
    // 0 exactly when the new difference file took the name.
    EXPECT_EQ(exit_code == 0, *vtx != earlier) << exit_code;
    EXPECT_FALSE(written) << "a temporary difference file left beside the real one";
  }
}

// The file took its name but its directory could not be made to reach the
// disk: a power loss could still take the name away, so the run ends with
// 33 naming the file; the complete file stays in place (the one it replaced
// is gone by then) and nothing of the run is left beside it.
TEST(DirectoryNotOnTheDisk, EndsWithErrorInWritingTheFileInPlace) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    const bool is_create = scenario.command == Command::kCreate;
    FaultedRun run;
    Start(scenario, run,
          FakeDos::Fault{.kind = CallKind::kPublish, .error = DosError::kWriteFault});
    EXPECT_EQ(run.exit_code, N(Msg::kErrorInWriting));
    EXPECT_TRUE(EndsWith(run.dos.console_output(),
                         ErrorTextOf({N(Msg::kErrorInWriting), is_create ? "NEW.VTX" : "NEW.COM"})))
        << run.dos.console_output();
    const std::optional<std::string> result =
        run.dos.GetFileText(is_create ? "/work/NEW.VTX" : "/work/NEW.COM");
    ASSERT_TRUE(result);
    EXPECT_TRUE(is_create ? Rebuilds(*result) : *result == NewText());
    for (const std::string& path : run.dos.ListFiles()) {
      EXPECT_NE(LastComponent(path).rfind("LZSS_", 0), 0u) << path << " left behind";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CreateAndExtract, FaultMatrix, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<Scenario>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace verto
