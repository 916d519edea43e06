// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#include "shell/screens.h"

#include <cstdint>

#include "base/messages.h"

namespace verto::shell {

namespace {

void WriteMessages(Console& console, Msg first, Msg last) {
  for (auto n = static_cast<unsigned>(first); n <= static_cast<unsigned>(last); ++n) {
    console.StdOutWriteLine(GetMessage(static_cast<std::uint8_t>(n)));
  }
}

void WriteUsageBlock(Console& console) {
  console.StdOutWriteLine(GetMessage(Msg::kTitle));
  console.StdOutWriteLine(GetMessage(Msg::kSeparator));
  WriteMessages(console, Msg::kUsageFirst, Msg::kUsageLast);
}

}  // namespace

void ShowHelp(Console& console) {
  WriteMessages(console, Msg::kCopyingFirst, Msg::kCopyingLast);
  console.StdOutWriteLine("");
  WriteUsageBlock(console);
}

void ShowUsage(Console& console) {
  WriteUsageBlock(console);
  console.StdOutWriteLine(GetMessage(Msg::kSeparator));
}

}  // namespace verto::shell
