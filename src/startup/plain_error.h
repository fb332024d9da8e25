// Plain error lines of the configuration watcher: local date and time as
// "YYYY/MM/DD HH:MM:SS", one blank and the text, on standard error, outside the logger.
#pragma once

#include <string_view>

namespace config {

void PlainErrorLine(std::string_view text);

}  // namespace config
