// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "base/messages.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/sjis.h"

namespace verto::base {

using base::IsSjisLead;
namespace {

// The table: each text followed by a zero byte, and one more zero byte at the
// end (an empty text ends the table, so no text may be empty).
constexpr char kTable[] =
    // 0..12: the copying-policy notice.
    "VERTO is free software, released under the MIT licence.\0"
    "Copyright (c) 2026 the VERTO authors\0"
    "Permission is hereby granted, free of charge, to any person obtaining a\0"
    "copy of this software and its documentation files, to deal in it without\0"
    "restriction: to use, copy, modify, merge, publish, distribute, sublicense\0"
    "and sell copies of it, and to permit the persons to whom it is furnished\0"
    "to do so, provided that the above copyright notice and this permission\0"
    "notice are included in all copies or substantial portions of it.\0"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS\0"
    "OR IMPLIED. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE\0"
    "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY ARISING FROM THE SOFTWARE OR\0"
    "FROM ITS USE OR OTHER DEALINGS IN IT.\0"
    "The full text of the licence is in the file LICENSE.\0"
    // 13: title of both screens; 14: separator.
    "VERTO  binary file differencer: creates and applies .VTX difference files\0"
    "---------------------------------------------------------------------------\0"
    // 15..19: usage.
    "[ USAGE ] VERTO  {H|{X}|C}  {VtxFName}  {OldFName}  {NewFName}\0"
    "                  H: Help  X: Extract new file  C: Create .vtx file\0"
    "[EXAMPLE] VERTO c test.org test.com  --> create test.vtx\0"
    "          VERTO x test               --> create test.com from old-test.com\0"
    "                                         rename old-test.com to test.org\0"
    // 20: banner.
    "VERTO version 1.0.0  binary difference file creator and extractor\0"
    // 21..28: shown by the commands.
    "Old File(\0"
    ") is good SIZE & CRC\0"
    "Creating\0"
    "from\0"
    "with\0"
    "CONGRATULATION!! Name of new file is\0"
    "OverWrite ?\0"
    "(Vtx/New)=\0"
    // 29..53: complaints and error stops.
    "Bad VtxFName\0"
    "Bad Command\0"
    "Error in Open\0"
    "Error in Reading\0"
    "Error in Writing\0"
    "Error in Writing [disk is full]\0"
    "Error in Create\0"
    "Too many opened files. Please change config.sys\0"
    "Aborted\0"
    "bytes are free memory. DOS memory is not enough\0"
    "MS-DOS must be ver2.11,3.XX\0"
    "Bad Command Line\0"
    "is not VTX file ?\0"
    "This VTX-file is new type..New VERTO is in the VERTO release page\0"
    "dose not exist\0"
    ": Bad size of old file\0"
    ": Bad CRC of old file\0"
    "Packing Error : disk full?\0"
    "UnPacking Error : disk full?\0"
    "CRC Error : Fatal Error!! please contact with the VERTO authors\0"
    "is compressed by unkown Archiver\0"
    "is compressed by LHarc\0"
    "is compressed by Tesk\0"
    "Please use VERTO(MOSKA) Ver1.2X\0"
    "Please use VERTO(MOSKA) Ver2.XX\0";  // The literal's own NUL ends the table.

constexpr std::string_view kTableView(kTable, sizeof(kTable));

// Steps past one text and its terminator, keeping a lead byte with the byte
// after it so a second byte of zero never ends a text early.
constexpr std::size_t SkipText(std::size_t pos) {
  while (pos < kTableView.size() && kTableView[pos] != '\0') {
    pos += IsSjisLead(static_cast<std::uint8_t>(kTableView[pos])) ? 2 : 1;
  }
  return pos + 1;
}

// Where the text of each message number starts, worked out when the
// program is built; a number past the last text gets the table's end mark.
constexpr std::array<std::uint16_t, 256> kStarts = [] {
  static_assert(sizeof(kTable) <= 0xFFFF);
  std::array<std::uint16_t, 256> starts{};
  std::size_t pos = 0;
  for (std::size_t number = 0; number < starts.size(); ++number) {
    starts[number] = static_cast<std::uint16_t>(pos);
    if (kTableView[pos] != '\0') pos = SkipText(pos);
  }
  return starts;
}();

}  // namespace

std::string GetMessage(std::uint8_t number) {
  const std::size_t pos = kStarts[number];
  if (pos >= kTableView.size() || kTableView[pos] == '\0') return {};
  const std::size_t end = std::min(SkipText(pos) - 1, kTableView.size());
  std::string text(kTableView.substr(pos, end - pos));
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

// No text is longer than kMaxText, so the table's own bytes are the text.
const char* MessageText(std::uint8_t number) { return kTable + kStarts[number]; }

}  // namespace verto::base
