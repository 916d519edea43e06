// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// The C interface over the C++ one. Nothing thrown crosses into C: the C++
// calls turn memory failures into 38 themselves, and whatever else could
// arrive here (a copy that cannot be made) is a memory failure too. Each
// function empties the outputs it has pointers for first, then refuses null
// pointers where it needs them.

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vtx/vtx.h"
#include "vtx/vtx.hpp"

namespace {

// This is the number the catch-all handlers below return; the C++ calls give the same one when
// memory runs out inside them, so a C caller handles one case only.
constexpr int kNoMemory = 38;

static_assert(VTX_BAD_ARGUMENT == vtx::kBadArgument);

// A null pointer with a length is no buffer; with none it is an empty one.
bool Refused(const void* data, std::size_t size) { return data == nullptr && size != 0; }

// Refused has to be asked first: here a null pointer gives an empty span whatever its length, so a
// null with length 13 would pass for an empty file.
std::span<const std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
  return data != nullptr ? std::span<const std::uint8_t>(data, size)
                         : std::span<const std::uint8_t>();
}

void CopyName(const std::string& name, char (&out)[13]) {
  // Room is kept for the terminator: "NEW.COM" copies 7 characters and ends at out[7], while 13 or
  // more characters are cut to 12. The array reference is what makes sizeof give 13 and not the
  // size of a pointer.
  const std::size_t n = name.size() < sizeof(out) ? name.size() : sizeof(out) - 1;
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

// A buffer from malloc that grows as the pieces come, handed to the caller
// whole at the end.
class GrowingBuffer {
 public:
  GrowingBuffer() = default;
  // The object owns data_, and a copy would free the same block a second time.
  GrowingBuffer(const GrowingBuffer&) = delete;
  GrowingBuffer& operator=(const GrowingBuffer&) = delete;
  ~GrowingBuffer() { std::free(data_); }

  void Append(std::span<const std::uint8_t> piece) {
    // size_ is at most capacity_, so the subtraction cannot wrap, as adding the piece's size to
    // size_ could.
    if (piece.size() > capacity_ - size_) {
      // The first block is 65,536 bytes and later ones double: two pieces of 32,768 fill it, and
      // the third moves it to 131,072.
      std::size_t capacity = capacity_ < 65536 ? 65536 : capacity_;
      while (capacity - size_ < piece.size()) {
        if (capacity > SIZE_MAX / 2) throw std::bad_alloc();
        capacity *= 2;
      }
      // The result goes into its own variable because a failed realloc leaves the old block alive;
      // data_ still holds it, and the destructor frees it.
      void* grown = std::realloc(data_, capacity);
      if (grown == nullptr) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(grown);
      capacity_ = capacity;
    }
    std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  // Ownership passes to the caller, and the emptied members leave the destructor nothing to free.
  // If no bytes were appended the result is a null pointer with size 0, so an empty new file is a
  // success without a block.
  std::uint8_t* Release(std::size_t* size) {
    *size = size_;
    std::uint8_t* data = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return data;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

extern "C" {

int vtx_inspect(const uint8_t* vtx, size_t vtx_size, vtx_info* info) {
  if (info == nullptr) return VTX_BAD_ARGUMENT;
  *info = vtx_info{};
  if (Refused(vtx, vtx_size)) return VTX_BAD_ARGUMENT;
  try {
    vtx::Info read;
    const int number = vtx::Inspect(Bytes(vtx, vtx_size), &read);
    if (number != 0) return number;
    CopyName(read.new_name, info->new_name);
    CopyName(read.old_name, info->old_name);
    info->new_size = read.new_size;
    info->old_size = read.old_size;
    info->new_crc = read.new_crc;
    info->old_crc = read.old_crc;
    info->stamp = read.stamp;
    // Only the low byte of the 16-bit word is handed on: 0x0021 becomes 0x21.
    info->attributes = static_cast<uint8_t>(read.attributes);
    info->large_layout = read.large_layout ? 1 : 0;
    info->older_header = read.older_header ? 1 : 0;
    info->lead_block = read.lead_block;
    // A lead block and a header of at most 1,311 bytes come before it.
    info->stream_offset = static_cast<uint32_t>(read.stream_offset);
    info->stream_size = read.stream_size;
    return 0;
  } catch (...) {
    *info = vtx_info{};
    return kNoMemory;
  }
}

int vtx_apply(const uint8_t* vtx, size_t vtx_size, const uint8_t* old_file, size_t old_size,
              uint8_t** new_file, size_t* new_size) {
  // Each output is emptied on its own before the joint check, so a call that lacks one of them
  // still clears the other.
  if (new_file != nullptr) *new_file = nullptr;
  if (new_size != nullptr) *new_size = 0;
  if (new_file == nullptr || new_size == nullptr || Refused(vtx, vtx_size) ||
      Refused(old_file, old_size)) {
    return VTX_BAD_ARGUMENT;
  }
  try {
    GrowingBuffer buffer;
    const int number = vtx::Apply(Bytes(vtx, vtx_size), Bytes(old_file, old_size),
                                  [&buffer](std::span<const std::uint8_t> piece) {
                                    // A bad_alloc from here passes up through Apply, which turns
                                    // it into 38. The pieces gathered so far are freed with
                                    // buffer.
                                    buffer.Append(piece);
                                    return true;
                                  });
    if (number == 0) *new_file = buffer.Release(new_size);
    return number;
  } catch (...) {
    return kNoMemory;
  }
}

int vtx_apply_pieces(const uint8_t* vtx, size_t vtx_size, const uint8_t* old_file, size_t old_size,
                     vtx_piece_fn piece, void* context) {
  if (piece == nullptr || Refused(vtx, vtx_size) || Refused(old_file, old_size)) {
    return VTX_BAD_ARGUMENT;
  }
  try {
    return vtx::Apply(Bytes(vtx, vtx_size), Bytes(old_file, old_size),
                      [piece, context](std::span<const std::uint8_t> bytes) {
                        // The senses are opposite: a C callback returns 0 to go on, a PieceSink
                        // returns true. Any other value from the callback therefore stops the
                        // apply with 46.
                        return piece(context, bytes.data(), bytes.size()) == 0;
                      });
  } catch (...) {
    return kNoMemory;
  }
}

int vtx_create(const uint8_t* old_file, size_t old_size, const uint8_t* new_file, size_t new_size,
               const char* old_name, const char* new_name, uint32_t stamp, uint8_t attributes,
               uint8_t** vtx, size_t* vtx_size) {
  if (vtx != nullptr) *vtx = nullptr;
  if (vtx_size != nullptr) *vtx_size = 0;
  if (vtx == nullptr || vtx_size == nullptr || Refused(old_file, old_size) ||
      Refused(new_file, new_size)) {
    return VTX_BAD_ARGUMENT;
  }
  try {
    // A null name is stored as an empty one, since a string_view must not be built from a null
    // pointer.
    const vtx::Stored stored{.new_name = new_name != nullptr ? new_name : "",
                             .old_name = old_name != nullptr ? old_name : "",
                             .stamp = stamp,
                             .attributes = attributes};
    std::vector<std::uint8_t> made;
    const int number =
        vtx::Create(Bytes(old_file, old_size), Bytes(new_file, new_size), stored, &made);
    if (number != 0) return number;
    // A vector cannot give its memory away, so the bytes are copied into a malloc block that
    // vtx_free can release.
    auto* copy = static_cast<std::uint8_t*>(std::malloc(made.size()));
    if (copy == nullptr) return kNoMemory;
    std::memcpy(copy, made.data(), made.size());
    *vtx = copy;
    *vtx_size = made.size();
    return 0;
  } catch (...) {
    return kNoMemory;
  }
}

void vtx_free(void* p) { std::free(p); }

// The view's start can serve as a C string because Message shortens a text only at its front,
// which leaves the terminating NUL in place.
const char* vtx_message(int number) { return vtx::Message(number).data(); }

uint32_t vtx_stamp_from_time(time_t when) { return vtx::StampFromTime(when); }

void vtx_split_stamp(uint32_t stamp, vtx_date_time* date_time) {
  if (date_time == nullptr) return;
  const vtx::DateTime split = vtx::SplitStamp(stamp);
  *date_time =
      vtx_date_time{split.year, split.month, split.day, split.hour, split.minute, split.second};
}

const char* vtx_version(void) { return VTX_VERSION_STRING; }

}  // extern "C"
