// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The library's inspect and apply on arbitrary old-file and difference-file
// bytes, against the program run with X on the in-memory test host: the
// same message number (the CRC-16 error that X shows is the library's 48),
// the same rebuilt bytes, nothing in the outputs on an error, the pieces
// (at most VTX_MAX_PIECE bytes each) joining to the whole file, and the C
// interface giving what the C++ one gives.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/messages.h"
#include "files/fake_dos.h"
#include "fuzz/targets.h"
#include "shell/program.h"
#include "vtx/vtx.h"
#include "vtx/vtx.hpp"

namespace verto::fuzz {
namespace {

// Option bits of byte 0.
constexpr std::uint8_t kLibraryMend = 0x01;      // Mend old size, old CRC and checksum.
constexpr std::uint8_t kLibraryThroughC = 0x02;  // Also through the C interface.

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kMaxPiece = VTX_MAX_PIECE;

bool IsHeaderError(int number) {
  return number == 41 || number == 42 || (number >= 49 && number <= 53);
}

// `verto x IN.VTX OLD.BIN NEW.BIN`: the number the library should give,
// and the file when there is one.
int CommandExtract(const std::vector<std::uint8_t>& vtx, std::span<const std::uint8_t> old,
                   std::vector<std::uint8_t>* new_file) {
  files::FakeDos dos;
  dos.PutFile("IN.VTX", vtx);
  dos.PutFile("OLD.BIN", old);
  const int code = shell::RunProgram("x IN.VTX OLD.BIN NEW.BIN", dos);
  if (code != 0) return code;
  if (dos.console_output().find(base::GetMessage(base::Msg::kCrcError)) != std::string::npos) {
    return static_cast<int>(base::Msg::kCrcError);
  }
  *new_file = dos.GetFile("NEW.BIN").value_or(std::vector<std::uint8_t>{});
  return 0;
}

}  // namespace

void FuzzLibrary(std::span<const std::uint8_t> data) {
  std::uint8_t prefix[kPrefix] = {};
  std::copy_n(data.begin(), std::min(data.size(), kPrefix), prefix);
  const std::span<const std::uint8_t> rest = data.subspan(std::min(data.size(), kPrefix));
  const std::uint8_t options = prefix[0];
  const std::size_t old_size =
      std::min<std::size_t>(prefix[1] | (prefix[2] << 8) | (prefix[3] << 16), rest.size());
  const std::span<const std::uint8_t> old = rest.first(old_size);
  std::vector<std::uint8_t> vtx(rest.begin() + old_size, rest.end());
  if (options & kLibraryMend) MendHeader(vtx, old);

  std::vector<std::uint8_t> expected;
  const int expected_number = CommandExtract(vtx, old, &expected);

  std::vector<std::uint8_t> rebuilt = {1, 2, 3};
  const int number = vtx::Apply(vtx, old, &rebuilt);
  Check(number == expected_number, "Apply gives the number Extract ends with");
  Check(rebuilt == expected, "Apply rebuilds what Extract rebuilds, nothing on an error");

  vtx::Info info;
  info.new_name = "stale";
  const int inspected = vtx::Inspect(vtx, &info);
  Check(IsHeaderError(number) ? inspected == number : inspected == 0,
        "Inspect refuses the headers Apply refuses, with the same number");
  Check(inspected == 0 || info.new_name.empty(), "Inspect leaves nothing after an error");
  Check(info.new_name.size() <= 12 && info.old_name.size() <= 12, "stored names are cut to 12");

  std::vector<std::uint8_t> joined;
  bool pieces_fit = true;
  const int pieces_number = vtx::Apply(vtx, old, [&](std::span<const std::uint8_t> piece) {
    pieces_fit = pieces_fit && !piece.empty() && piece.size() <= kMaxPiece;
    joined.insert(joined.end(), piece.begin(), piece.end());
    return true;
  });
  Check(pieces_number == number, "the piece-wise Apply gives the same number");
  Check(pieces_fit, "every piece holds 1 to VTX_MAX_PIECE bytes");
  Check(number != 0 || joined == rebuilt, "the pieces join to the whole file");

  if (options & kLibraryThroughC) {
    std::uint8_t* c_file = reinterpret_cast<std::uint8_t*>(&info);
    std::size_t c_size = 1;
    const int c_number =
        vtx_apply(vtx.data(), vtx.size(), old.data(), old.size(), &c_file, &c_size);
    Check(c_number == number, "vtx_apply gives the C++ number");
    Check(c_number != 0 || std::vector<std::uint8_t>(c_file, c_file + c_size) == rebuilt,
          "vtx_apply gives the C++ bytes");
    Check(c_number == 0 || (c_file == nullptr && c_size == 0), "vtx_apply leaves no output");
    vtx_free(c_number == 0 ? c_file : nullptr);
    vtx_info c_info;
    Check(vtx_inspect(vtx.data(), vtx.size(), &c_info) == inspected,
          "vtx_inspect gives the C++ number");
  }
}

}  // namespace verto::fuzz

VERTO_FUZZ_ENTRY(verto::fuzz::FuzzLibrary)
