// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// What the page's worker calls besides libvtx's own C functions: an apply
// that reports how far the new file has come, the program's texts as its
// screens show them, and the layout of the library's records as the worker
// reads them from memory.

#include <emscripten/emscripten.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "vtx/vtx.h"

// The worker reads these records field by field at these offsets
// (src/worker.js); a change here must be made there too.
static_assert(sizeof(void*) == 4);
static_assert(offsetof(vtx_info, new_name) == 0);
static_assert(offsetof(vtx_info, old_name) == 13);
static_assert(offsetof(vtx_info, new_size) == 28);
static_assert(offsetof(vtx_info, old_size) == 32);
static_assert(offsetof(vtx_info, new_crc) == 36);
static_assert(offsetof(vtx_info, old_crc) == 38);
static_assert(offsetof(vtx_info, stamp) == 40);
static_assert(offsetof(vtx_info, attributes) == 44);
static_assert(offsetof(vtx_info, large_layout) == 48);
static_assert(offsetof(vtx_info, older_header) == 52);
static_assert(offsetof(vtx_info, lead_block) == 56);
static_assert(offsetof(vtx_info, stream_offset) == 60);
static_assert(offsetof(vtx_info, stream_size) == 64);
static_assert(sizeof(vtx_info) == 68);
static_assert(sizeof(vtx_date_time) == 24);

namespace {

constexpr int kNoMemory = 38;

// How many bytes of new file pass between two reports to the worker.
constexpr std::size_t kReportStep = 256 * 1024;

EM_JS(void, ReportApplied, (double bytes), { Module.onApplied(bytes); });

// The new file as it grows, in memory from malloc so that the worker can
// take it whole and free it.
struct Output {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t next_report = kReportStep;
  bool out_of_memory = false;
};

int TakePiece(void* context, const std::uint8_t* piece, std::size_t size) {
  Output& out = *static_cast<Output*>(context);
  if (size > out.capacity - out.size) {
    std::size_t capacity = out.capacity < 65536 ? 65536 : out.capacity;
    while (capacity - out.size < size) {
      if (capacity > SIZE_MAX / 2) {
        out.out_of_memory = true;
        return 1;
      }
      capacity *= 2;
    }
    void* grown = std::realloc(out.data, capacity);
    if (grown == nullptr) {
      out.out_of_memory = true;
      return 1;
    }
    out.data = static_cast<std::uint8_t*>(grown);
    out.capacity = capacity;
  }
  std::memcpy(out.data + out.size, piece, size);
  out.size += size;
  if (out.size >= out.next_report) {
    ReportApplied(static_cast<double>(out.size));
    out.next_report = out.size + kReportStep;
  }
  return 0;
}

}  // namespace

extern "C" {

/// vtx_apply, reporting the bytes rebuilt so far to Module.onApplied as it
/// goes. *new_file (from malloc, to be freed with free) is null and
/// *new_size 0 on an error; a failed allocation is 38.
EMSCRIPTEN_KEEPALIVE int verto_web_apply(const uint8_t* vtx, size_t vtx_size,
                                         const uint8_t* old_file, size_t old_size,
                                         uint8_t** new_file, size_t* new_size) {
  *new_file = nullptr;
  *new_size = 0;
  Output out;
  int number = vtx_apply_pieces(vtx, vtx_size, old_file, old_size, TakePiece, &out);
  if (out.out_of_memory) number = kNoMemory;
  if (number != 0) {
    std::free(out.data);
    return number;
  }
  *new_file = out.data;
  *new_size = out.size;
  return 0;
}

/// The program's text for a message number, as its screens show it (with
/// the separator some texts begin with); "" past the table.
EMSCRIPTEN_KEEPALIVE const char* verto_web_program_text(int number) {
  if (number < 0 || number >= verto::base::kMessageCount) return "";
  return verto::base::MessageText(static_cast<std::uint8_t>(number));
}

}  // extern "C"
