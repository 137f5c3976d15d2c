# Builds the web interface with Vite into dist/web (shared by every build
# directory, so a second build tree does not rebuild it) and turns it into a
# generated C++ table of brotli-compressed assets.
set(BRACKWEN_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(BRACKWEN_DIST_DIR ${CMAKE_SOURCE_DIR}/dist/web)
set(BRACKWEN_WEB_STAMP ${BRACKWEN_DIST_DIR}/index.html)

if(BRACKWEN_WEB)
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE BRACKWEN_WEB_SOURCES CONFIGURE_DEPENDS
    ${BRACKWEN_WEB_DIR}/src/*
    ${BRACKWEN_WEB_DIR}/public/*)
  list(FILTER BRACKWEN_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
  set(BRACKWEN_WEB_CONFIG_FILES
    ${BRACKWEN_WEB_DIR}/index.html
    ${BRACKWEN_WEB_DIR}/package-lock.json
    ${BRACKWEN_WEB_DIR}/vite.config.ts
    ${BRACKWEN_WEB_DIR}/tsconfig.json)
  add_custom_command(
    OUTPUT ${BRACKWEN_WEB_STAMP}
    COMMAND ${NPM_PROGRAM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${BRACKWEN_WEB_STAMP}
    WORKING_DIRECTORY ${BRACKWEN_WEB_DIR}
    DEPENDS ${BRACKWEN_WEB_SOURCES} ${BRACKWEN_WEB_CONFIG_FILES}
    COMMENT "Building the web interface"
    VERBATIM)
  set(BRACKWEN_ASSET_INPUT_DEPENDS ${BRACKWEN_WEB_STAMP})
  set(BRACKWEN_ASSET_INPUT_DIR ${BRACKWEN_DIST_DIR})
else()
  set(BRACKWEN_ASSET_INPUT_DEPENDS "")
  set(BRACKWEN_ASSET_INPUT_DIR "")
endif()
