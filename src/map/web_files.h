// The map page's files held in memory: Leaflet's distribution and gcoord (npm, pinned) and the
// page's own script and stylesheet, embedded at build time by cmake/MapAssets.cmake.
#pragma once

#include <span>

#include "assets/files.h"

namespace mappage {

// Every embedded file (defined in the generated source).
std::span<const assets::File> Files();

}  // namespace mappage
