# The node-driven tests of the API document route, the export and the map page, run by ctest
# against the service binary:
# the document checked by an independent Swagger 2.0 validator, and the Swagger UI opened in
# headless chromium through playwright-core. Both exit 77 (skipped) while the binary does not
# serve HTTP; the browser test also needs the MariaDB that scripts/test starts for "Execute".

find_program(ORVANE_NODE node)
if(NOT ORVANE_NODE)
  message(WARNING "node not found: the Swagger document and browser tests are left out (run scripts/deps)")
  return()
endif()

set(_browser_dir ${CMAKE_SOURCE_DIR}/tests/browser)

add_test(NAME swagger.document_validates
         COMMAND ${ORVANE_NODE} ${_browser_dir}/validate_doc.mjs)
add_test(NAME swagger.browser_ui
         COMMAND ${ORVANE_NODE} ${_browser_dir}/swagger_ui.mjs)
# The export read back by gpsbabel, @placemarkio/check-geojson, @tmcw/togeojson and gcoord;
# the map page in headless chromium. Both need the MariaDB that scripts/test starts.
add_test(NAME export.consumers
         COMMAND ${ORVANE_NODE} ${_browser_dir}/export_consumers.mjs)
add_test(NAME map.browser_page
         COMMAND ${ORVANE_NODE} ${_browser_dir}/map_page.mjs)
# The map page and the Swagger UI with access tokens.
add_test(NAME ui.browser_tokens
         COMMAND ${ORVANE_NODE} ${_browser_dir}/ui_tokens.mjs)
set_tests_properties(swagger.document_validates swagger.browser_ui ui.browser_tokens
                     export.consumers map.browser_page
                     PROPERTIES
  SKIP_RETURN_CODE 77
  LABELS "integration;swagger"
  TIMEOUT 180
  ENVIRONMENT "ORVANE_BINARY=$<TARGET_FILE:orvane-middle-service>;ORVANE_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/artifacts")
