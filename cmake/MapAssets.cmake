# Embeds the map page's files into orvane_core: Leaflet's distribution and gcoord's browser
# build (GCJ-02 to WGS-84 on the page) from npm (pinned in
# package.json and package-lock.json, installed by scripts/deps) and the page's own script
# and stylesheet from src/map/web, listed for map/web_files.h.

include(${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake)

orvane_require_npm_package(leaflet)
orvane_require_npm_package(gcoord)
set(_leaflet ${CMAKE_SOURCE_DIR}/node_modules/leaflet/dist)
set(_web ${CMAKE_SOURCE_DIR}/src/map/web)
set(_map_pairs
  /leaflet.js ${_leaflet}/leaflet.js
  /leaflet.css ${_leaflet}/leaflet.css
  /gcoord.js ${CMAKE_SOURCE_DIR}/node_modules/gcoord/dist/gcoord.global.prod.js
  /map.js ${_web}/map.js
  /map.css ${_web}/map.css)
foreach(_img layers.png layers-2x.png marker-icon.png marker-icon-2x.png marker-shadow.png)
  list(APPEND _map_pairs /images/${_img} ${_leaflet}/images/${_img})
endforeach()

orvane_embed_files(SYMBOL orvane_map_web NAMESPACE mappage HEADER "map/web_files.h"
                   FILES ${_map_pairs})
