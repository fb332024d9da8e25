// Warnings about settings that apply as written but are most likely not what the operator
// meant: keys that no setting reads, no enabled data source (every data request fails), and
// an identifier start time that cannot be read or lies in the future. Logged at warn level
// at start and at every reload; nothing about the settings changes.
#pragma once

#include <string_view>

#include "startup/conf.h"

namespace app {

// conf: the decoded settings that apply; text: the file's text they came from.
void WarnAboutSettings(const config::Conf& conf, std::string_view text);

}  // namespace app
