// The storage layer's own notice lines on standard output, apart from the program's logger:
// "[storage] [info]  YYYY/MM/DD HH:MM:SS.ffffff text" (local time to the microsecond).
// Lines below the info level are dropped.
#pragma once

#include <string>
#include <string_view>

namespace storage {

enum class NoticeLevel { kDebug, kInfo, kWarn };

// The line without its trailing newline (exposed for tests).
std::string FormatNotice(NoticeLevel level, std::string_view text);
void Notice(NoticeLevel level, std::string_view text);

}  // namespace storage
