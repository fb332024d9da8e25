# Embeds the Swagger UI files of npm's swagger-ui-dist (pinned in package.json and
# package-lock.json, installed by scripts/deps) into orvane_core, listed for
# api/swagger_files.h.

include(${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake)

set(SWAGGER_UI_DIR ${CMAKE_SOURCE_DIR}/node_modules/swagger-ui-dist)
set(SWAGGER_UI_FILES
  favicon-16x16.png favicon-32x32.png index.css index.html oauth2-redirect.html
  swagger-initializer.js swagger-ui-bundle.js swagger-ui-bundle.js.map
  swagger-ui-es-bundle-core.js swagger-ui-es-bundle-core.js.map
  swagger-ui-es-bundle.js swagger-ui-es-bundle.js.map
  swagger-ui-standalone-preset.js swagger-ui-standalone-preset.js.map
  swagger-ui.css swagger-ui.css.map swagger-ui.js swagger-ui.js.map)
# The page cannot start the UI without these.
set(SWAGGER_UI_REQUIRED
  favicon-16x16.png favicon-32x32.png swagger-ui.css swagger-ui-bundle.js
  swagger-ui-standalone-preset.js)

orvane_require_npm_package(swagger-ui-dist)

foreach(_f IN LISTS SWAGGER_UI_REQUIRED)
  if(NOT EXISTS ${SWAGGER_UI_DIR}/${_f})
    message(FATAL_ERROR "swagger-ui-dist ships no ${_f}")
  endif()
endforeach()

set(_swagger_pairs "")
foreach(_f IN LISTS SWAGGER_UI_FILES)
  if(EXISTS ${SWAGGER_UI_DIR}/${_f})  # a file of the list that this version does not ship
    list(APPEND _swagger_pairs /${_f} ${SWAGGER_UI_DIR}/${_f})
  endif()
endforeach()

orvane_embed_files(SYMBOL orvane_swagger_ui NAMESPACE route::swagger_ui
                   HEADER "api/swagger_files.h" FILES ${_swagger_pairs})
