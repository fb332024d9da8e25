// The two options of the binary: --help prints how it is used and --version its version,
// each on standard output, and the process then ends with status 0. Every other argument
// is ignored (a prefork master passes its arguments on to its workers unchanged).
#pragma once

#include <optional>
#include <span>
#include <string>

namespace startup {

inline constexpr const char* kProgramName = "orvane-middle-service";

// The text --help prints.
std::string UsageText();
// The text --version prints: the program's name and version.
std::string VersionText();

// The text to print when args (without the program's own name) ask for help or the version,
// --help first when both are given; none when the service is to start.
std::optional<std::string> OptionOutput(std::span<const char* const> args);

}  // namespace startup
