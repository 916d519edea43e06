// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "format/header.h"

#include <array>
#include <utility>

#include "base/error_stop.h"
#include "files/dos_names.h"
#include "format/token_stream.h"

namespace verto::format {
namespace {

using base::Msg;

// Header offsets, from the size byte.
constexpr std::size_t kSizeAt = 0;
constexpr std::size_t kChecksumAt = 1;
constexpr std::size_t kMethodAt = 2;  // '-', layout letter, method letter, two version characters.
constexpr std::size_t kLayoutLetterAt = 3;
constexpr std::size_t kMethodLetterAt = 4;
constexpr std::size_t kPackedSizeAt = 7;
constexpr std::size_t kNewSizeAt = 11;
constexpr std::size_t kStampAt = 15;
constexpr std::size_t kNewCrcAt = 19;  // The attribute word in the older layout.
constexpr std::size_t kNameLengthAt = 21;
constexpr std::size_t kNameAt = 22;
constexpr std::size_t kMethodLength = 5;
constexpr std::size_t kMaxHeaderBytes = 2 + 255;

// Extension block (current layout), from the byte after the stored name.
constexpr std::size_t kExtOldCrcAt = 0;
constexpr std::size_t kExtOldSizeAt = 2;
constexpr std::size_t kExtTagAt = 6;
constexpr std::size_t kExtPositionBitsAt = 7;
constexpr std::size_t kExtLengthBitsAt = 8;
constexpr std::size_t kExtOldNameLengthAt = 9;
constexpr std::size_t kExtOldNameAt = 10;

// Older layout, also from the byte after the stored name.
constexpr std::size_t kOlderNewCrcAt = 0;
constexpr std::size_t kOlderOldCrcAt = 2;
constexpr std::size_t kOlderOldSizeAt = 4;
constexpr std::size_t kOlderOldNameLengthAt = 8;
constexpr std::size_t kOlderOldNameAt = 9;

constexpr std::uint8_t kCurrentLayoutLetter = 'V';
constexpr std::uint8_t kOlderLayoutLetter = 'l';
constexpr std::uint8_t kOlderPositionBits = 18;
constexpr std::uint8_t kOlderLengthBits = 14;

using Bytes = std::span<const std::uint8_t>;

std::uint16_t Get16(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t Get32(Bytes bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
         (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// A length byte followed by that many characters.
void PutName(std::vector<std::uint8_t>& out, const std::string& name) {
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
}

// REQUIRES: the length byte at `at` and its characters lie inside bytes.
std::string NameAt(Bytes bytes, std::size_t at) {
  const char* chars = reinterpret_cast<const char*>(bytes.data() + at + 1);
  return StoredName(std::string_view(chars, bytes[at]));
}

std::string NameAndExtension(std::string_view path, char path_separator) {
  const files::SplitName split = files::SplitPath(path, path_separator);
  return split.name + split.ext;
}

// The tests of ProbeHeader on the size byte's 2 + s header bytes.
bool HeaderBytesPass(Bytes header) {
  if (header[kMethodAt] != '-') return false;
  const std::uint8_t layout = header[kLayoutLetterAt];
  if (layout != kCurrentLayoutLetter && layout != kOlderLayoutLetter) return false;
  unsigned sum = 0;
  for (std::size_t i = kMethodAt; i < header.size(); ++i) sum += header[i];
  return (sum & 0xFF) == header[kChecksumAt];
}

// The number of bytes that follow a probed header before the token stream
// (0 in the older layout, the attribute block in the current one), or
// nullopt when the header does not cover the fields that say so: its
// method, and in the current layout its stored name and its extension
// block up to the following-block size, which must be 3. The older layout
// reads nothing more, so its other fields are checked only once the method
// letters have let the header pass.
std::optional<std::size_t> FollowingBlockSize(Bytes header) {
  if (header.size() < kMethodAt + kMethodLength) return std::nullopt;
  if (header[kLayoutLetterAt] == kOlderLayoutLetter) return 0;
  if (header.size() <= kNameLengthAt) return std::nullopt;
  const std::size_t extension = kNameAt + header[kNameLengthAt];
  if (header.size() < extension) return std::nullopt;
  if (header.size() <= extension + kExtOldNameLengthAt) return std::nullopt;
  const std::size_t following_at =
      extension + kExtOldNameAt + header[extension + kExtOldNameLengthAt];
  if (header.size() < following_at + 2) return std::nullopt;
  if (Get16(header, following_at) != kAttributeBlockSize) return std::nullopt;
  return kAttributeBlockSize;
}

// True when an older-layout header holds its stored name and every field
// after it up to the end of its old name.
bool CoversOlderFields(Bytes header) {
  if (header.size() <= kNameLengthAt) return false;
  const std::size_t k = kNameAt + header[kNameLengthAt];
  const std::size_t name_length_at = k + kOlderOldNameLengthAt;
  return header.size() > name_length_at &&
         header.size() >= k + kOlderOldNameAt + header[name_length_at];
}

// The lead block's length field if its first three bytes open one that is
// not too long.
std::optional<std::size_t> LeadBlockLength(Bytes lead) {
  if (lead[0] != kLeadBlockMark) return std::nullopt;
  const std::uint16_t length = Get16(lead, 1);
  if (length > kMaxLeadBlock) return std::nullopt;
  return length;
}

// The message for a method letter, or nullopt when the header may go on.
std::optional<Msg> MethodLetterVerdict(Bytes header) {
  switch (header[kMethodLetterAt]) {
    case 'H':
    case 'h':
      return Msg::kLharc;
    case 'Z':
    case 'z':
      if (header[kMethodLetterAt + 1] == '6' || header[kMethodLetterAt + 2] == '-') {
        return std::nullopt;
      }
      return Msg::kTesk;
    case 'T':
    case 't':
      return std::nullopt;
    default:
      return Msg::kUnknownArchiver;
  }
}

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

constexpr std::uint8_t kDelete = 0x7F;

bool IsControlByte(std::uint8_t c) { return c < 0x20 || c == kDelete; }

}  // namespace

BuiltHeader BuildHeader(const HeaderInfo& info, std::uint16_t new_crc, std::string_view new_fname,
                        std::string_view old_fname, char path_separator,
                        std::int32_t* newest_stamp) {
  const std::string old_name = NameAndExtension(old_fname, path_separator);
  const std::string new_name = NameAndExtension(new_fname, path_separator);

  BuiltHeader built;
  std::vector<std::uint8_t>& header = built.header;
  header.assign(2, 0);  // Size and checksum, set below.
  header.insert(header.end(), kMethod, kMethod + kMethodLength);
  Put32(header, static_cast<std::uint32_t>(info.packed_size));
  Put32(header, static_cast<std::uint32_t>(info.new_size));
  Put32(header, info.stamp);
  Put16(header, new_crc);
  PutName(header, new_name);

  std::vector<std::uint8_t>& extension = built.extension;
  Put16(extension, info.old_crc);
  Put32(extension, static_cast<std::uint32_t>(info.old_size));
  extension.push_back(kTagN);
  extension.push_back(info.position_bits);
  extension.push_back(info.length_bits);
  PutName(extension, old_name);
  Put16(extension, kAttributeBlockSize);

  built.attributes.push_back(kAttributeBlockType);
  Put16(built.attributes, info.attributes);

  // Both names hold at most 12 characters, so the size is at most 56.
  header[kSizeAt] = static_cast<std::uint8_t>(header.size() + extension.size() - 2);
  unsigned sum = 0;
  for (std::size_t i = kMethodAt; i < header.size(); ++i) sum += header[i];
  for (std::uint8_t byte : extension) sum += byte;
  header[kChecksumAt] = static_cast<std::uint8_t>(sum & 0xFF);

  const auto stamp = static_cast<std::int32_t>(info.stamp);
  if (*newest_stamp < stamp) *newest_stamp = stamp;
  return built;
}

int MethodVersion(std::uint8_t /*a*/, std::uint8_t b, std::uint8_t c) {
  if (b == 's' && c == '-') return 1;
  if (!IsDigit(b)) return 0;
  if (IsDigit(c)) return (b - '0') * 10 + (c - '0');
  return b - '0';
}

std::string StoredName(std::string_view stored) {
  // A DOS call would see the name up to its first NUL only.
  stored = stored.substr(0, stored.find('\0'));
  // A control byte would reach the terminal as a command when the name is
  // shown, and no one could type the file's name.
  for (const char c : stored) {
    if (IsControlByte(static_cast<std::uint8_t>(c))) return {};
  }
  // ':' and '\' always separate; '/' is added whatever this host's separator.
  std::string name = NameAndExtension(stored, '/');
  if (name.empty() || name == "." || name == "..") return {};
  // SplitPath leaves none ('/' and ':' never end a Shift-JIS pair); a
  // stored name must never reach another folder, whatever the scan.
  if (name.find_first_of("/:") != std::string::npos) return {};
  if (name.size() > kMaxStoredName) name.resize(kMaxStoredName);
  return name;
}

bool ProbeHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  const std::size_t size = bytes[kSizeAt];
  if (size < 2 || bytes.size() - 2 < size) return false;
  return HeaderBytesPass(bytes.first(2 + size));
}

std::size_t SkipLeadBlock(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) return 0;
  const std::optional<std::size_t> length = LeadBlockLength(bytes.first(3));
  if (!length || bytes.size() - 3 < *length) return 0;
  return 3 + *length;
}

std::optional<std::size_t> ReadHeader(std::span<const std::uint8_t> bytes) {
  if (!ProbeHeader(bytes)) return std::nullopt;
  const std::size_t header_size = 2 + std::size_t{bytes[kSizeAt]};
  const std::optional<std::size_t> following = FollowingBlockSize(bytes.first(header_size));
  if (!following || bytes.size() - header_size < *following) return std::nullopt;
  return header_size + *following;
}

HeaderVerdict InterpretHeader(std::span<const std::uint8_t> bytes) {
  HeaderVerdict verdict;
  const std::optional<std::size_t> stream_offset = ReadHeader(bytes);
  if (!stream_offset) {
    verdict.error = Msg::kNotVtxFile;
    return verdict;
  }
  // ReadHeader made sure the header covers its method, and in the current
  // layout its fixed fields, its name and its extension block.
  const Bytes header = bytes.first(2 + std::size_t{bytes[kSizeAt]});
  verdict.error = MethodLetterVerdict(header);
  if (verdict.error) return verdict;
  if (MethodVersion(header[kMethodLetterAt], header[kMethodLetterAt + 1],
                    header[kMethodLetterAt + 2]) != kCurrentMethodVersion) {
    verdict.error = Msg::kNewType;
    return verdict;
  }
  // An archive of another program is refused above by its letters even when
  // its header is too short for the older layout's fields; here they must be whole.
  if (header[kLayoutLetterAt] == kOlderLayoutLetter && !CoversOlderFields(header)) {
    verdict.error = Msg::kNotVtxFile;
    return verdict;
  }

  HeaderInfo& info = verdict.info;
  info.new_name = NameAt(header, kNameLengthAt);
  info.packed_size = static_cast<std::int32_t>(Get32(header, kPackedSizeAt));
  info.new_size = static_cast<std::int32_t>(Get32(header, kNewSizeAt));
  info.stamp = Get32(header, kStampAt);
  const std::size_t k = kNameAt + header[kNameLengthAt];

  if (header[kLayoutLetterAt] == kCurrentLayoutLetter) {
    // ReadHeader checked the extension block and the attribute block after it.
    info.new_crc = Get16(header, kNewCrcAt);
    info.attributes = Get16(bytes, header.size() + 1);
    info.old_crc = Get16(header, k + kExtOldCrcAt);
    info.old_size = static_cast<std::int32_t>(Get32(header, k + kExtOldSizeAt));
    info.tag = header[k + kExtTagAt];
    info.position_bits = header[k + kExtPositionBitsAt];
    info.length_bits = header[k + kExtLengthBitsAt];
    info.old_name = NameAt(header, k + kExtOldNameLengthAt);
  } else {
    const std::size_t name_length_at = k + kOlderOldNameLengthAt;
    info.attributes = Get16(header, kNewCrcAt);
    info.new_crc = Get16(header, k + kOlderNewCrcAt);
    info.old_crc = Get16(header, k + kOlderOldCrcAt);
    info.old_size = static_cast<std::int32_t>(Get32(header, k + kOlderOldSizeAt));
    info.old_name = NameAt(header, name_length_at);
    info.position_bits = kOlderPositionBits;
    info.length_bits = kOlderLengthBits;
    info.tag = kTagN;
  }
  verdict.stream_offset = *stream_offset;
  verdict.older_layout = header[kLayoutLetterAt] == kOlderLayoutLetter;
  return verdict;
}

std::optional<Msg> LayoutVerdict(const HeaderInfo& info) {
  if (!AcceptedLayout(info.position_bits, info.length_bits)) return Msg::kUseVer12;
  if (info.tag != kTagN) return Msg::kUseVer2;
  return std::nullopt;
}

bool ProbeHeader(files::FileServices& files, files::FileRecord& record) {
  const std::int32_t start = files.CurrentPosition(record);
  std::array<std::uint8_t, kMaxHeaderBytes> header{};
  bool passed = files.ReadBlock(record, std::span(header.data(), 1)) == 1 &&
                files.ReadBlock(record, std::span(header.data() + 1, 1)) == 1;
  const std::size_t size = header[kSizeAt];
  passed = passed && size >= 2 &&
           files.ReadBlock(record, std::span(header.data() + 2, size)) == size &&
           HeaderBytesPass(std::span(header.data(), 2 + size));
  files.SeekTo(record, start);
  return passed;
}

bool SkipLeadBlock(files::FileServices& files, files::FileRecord& record) {
  std::array<std::uint8_t, 3> lead;
  if (files.ReadBlock(record, lead) != lead.size()) return false;
  const std::optional<std::size_t> length = LeadBlockLength(lead);
  if (!length) return false;
  if (*length == 0) return true;
  std::array<std::uint8_t, kMaxLeadBlock> skipped;
  return files.ReadBlock(record, std::span(skipped.data(), *length)) == *length;
}

bool ReadHeader(files::FileServices& files, files::FileRecord& record,
                std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (!ProbeHeader(files, record)) return false;
  std::array<std::uint8_t, kMaxHeaderBytes> header{};
  if (files.ReadBlock(record, std::span(header.data(), 2)) != 2) return false;
  const std::size_t size = header[kSizeAt];
  if (size < 2 || files.ReadBlock(record, std::span(header.data() + 2, size)) != size) {
    return false;
  }
  bytes->assign(header.begin(), header.begin() + 2 + size);
  const std::optional<std::size_t> following = FollowingBlockSize(*bytes);
  if (!following) return false;
  if (*following == 0) return true;
  bytes->resize(bytes->size() + *following);
  return files.ReadBlock(record, std::span(bytes->data() + 2 + size, *following)) == *following;
}

HeaderInfo InterpretHeader(files::FileServices& files, std::string_view vtx_fname) {
  std::vector<std::uint8_t> bytes;
  if (!ReadHeader(files, files.vtx_file(), &bytes)) base::ErrorStop(Msg::kNotVtxFile, vtx_fname);
  HeaderVerdict verdict = InterpretHeader(bytes);
  if (verdict.error) {
    base::ErrorStop(*verdict.error,
                    *verdict.error == Msg::kNewType ? std::string_view() : vtx_fname);
  }
  return std::move(verdict.info);
}

}  // namespace verto::format
