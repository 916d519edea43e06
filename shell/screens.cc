// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/screens.h"

#include <cstdint>
#include <string_view>

#include "base/messages.h"

namespace verto::shell {

namespace {

// Both ends are included, so the messages from first to last must be numbered without a gap; if
// first is above last, nothing is written. The counter is wider than the uint8_t passed to
// GetMessage, so the loop would end even for a last of 255.
void WriteMessages(Console& console, base::Msg first, base::Msg last) {
  for (auto n = static_cast<unsigned>(first); n <= static_cast<unsigned>(last); ++n) {
    console.StdOutWriteLine(base::GetMessage(static_cast<std::uint8_t>(n)));
  }
}

// Leaves out the closing separator, so that each caller decides what follows the usage lines:
// ShowUsage closes the block at once, ShowLongHelp only after its own lines.
void WriteUsageBlock(Console& console) {
  console.StdOutWriteLine(base::GetMessage(base::Msg::kTitle));
  console.StdOutWriteLine(base::GetMessage(base::Msg::kSeparator));
  WriteMessages(console, base::Msg::kUsageFirst, base::Msg::kUsageLast);
}

// The line of T stands under the letters of message 16.
constexpr std::string_view kLongHelpLines[] = {
    "                  T: as X, but a new file whose CRC is bad is kept",
    "[OPTIONS] before the command letter:",
    "          --yes                        answer Y to every OverWrite ? prompt",
    "          --info VtxFName              show what the header of VtxFName says",
    "          --check VtxFName {OldFName}  check the old file as X; writes no file",
    "          --version                    show the banner and the licence line",
    "          --help                       show this screen",
};

}  // namespace

void ShowHelp(Console& console) {
  WriteMessages(console, base::Msg::kCopyingFirst, base::Msg::kCopyingLast);
  console.StdOutWriteLine("");
  WriteUsageBlock(console);
}

void ShowUsage(Console& console) {
  WriteUsageBlock(console);
  console.StdOutWriteLine(base::GetMessage(base::Msg::kSeparator));
}

// ShowHelp ends on a usage line with no separator, so the line of T carries straight on from it.
// That makes 21 lines of help, 7 from the table and the separator, 29 in all.
void ShowLongHelp(Console& console) {
  ShowHelp(console);
  for (const std::string_view line : kLongHelpLines) console.StdOutWriteLine(line);
  console.StdOutWriteLine(base::GetMessage(base::Msg::kSeparator));
}

}  // namespace verto::shell
