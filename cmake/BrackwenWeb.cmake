# Builds the web interface with Vite and turns it into a generated C++ table
# of brotli-compressed assets.
#
# The page carries deployment values of the build (the website address, the
# built-in provider's endpoint and key, the DeepSeek address of new
# providers). The output folder is shared by every build tree with the same
# values: dist/web for the default values, dist/web-<hash> otherwise, so that
# a tree with other values neither reuses a page built with different ones
# nor leaves its values in another tree's page.
set(BRACKWEN_WEB_DIR ${CMAKE_SOURCE_DIR}/web)

set(BRACKWEN_DEEPSEEK_API_BASE_URL "https://api.deepseek.com/v1" CACHE STRING
  "Base URL of new providers in the settings panel")
set(BRACKWEN_WEB_BUILD_VALUES
  "BRACKWEN_WEBSITE_URL=${BRACKWEN_WEBSITE_URL}"
  "BRACKWEN_DEFAULT_AI_BASE_URL=${BRACKWEN_DEFAULT_AI_BASE_URL}"
  "BRACKWEN_DEFAULT_AI_API_KEY=${BRACKWEN_DEFAULT_AI_API_KEY}"
  "BRACKWEN_DEEPSEEK_API_BASE_URL=${BRACKWEN_DEEPSEEK_API_BASE_URL}"
  "BRACKWEN_REMOTE_AGENT_URL=${BRACKWEN_REMOTE_AGENT_URL}"
  "BRACKWEN_REMOTE_AGENT_FORMER_URLS=${BRACKWEN_REMOTE_AGENT_FORMER_URLS}"
  "BRACKWEN_REMOTE_AGENT_COMPANY=${BRACKWEN_REMOTE_AGENT_COMPANY}")
set(BRACKWEN_WEB_DEFAULT_VALUES
  "BRACKWEN_WEBSITE_URL="
  "BRACKWEN_DEFAULT_AI_BASE_URL=https://api.brackwen.invalid/v1"
  "BRACKWEN_DEFAULT_AI_API_KEY="
  "BRACKWEN_DEEPSEEK_API_BASE_URL=https://api.deepseek.com/v1"
  "BRACKWEN_REMOTE_AGENT_URL="
  "BRACKWEN_REMOTE_AGENT_FORMER_URLS="
  "BRACKWEN_REMOTE_AGENT_COMPANY=")
if(BRACKWEN_WEB_BUILD_VALUES STREQUAL BRACKWEN_WEB_DEFAULT_VALUES)
  set(BRACKWEN_DIST_DIR ${CMAKE_SOURCE_DIR}/dist/web)
else()
  string(SHA256 BRACKWEN_WEB_VALUES_HASH "${BRACKWEN_WEB_BUILD_VALUES}")
  string(SUBSTRING "${BRACKWEN_WEB_VALUES_HASH}" 0 16 BRACKWEN_WEB_VALUES_HASH)
  set(BRACKWEN_DIST_DIR ${CMAKE_SOURCE_DIR}/dist/web-${BRACKWEN_WEB_VALUES_HASH})
endif()
set(BRACKWEN_WEB_STAMP ${BRACKWEN_DIST_DIR}/index.html)
# Tests outside this directory read the page this tree embeds.
set_property(GLOBAL PROPERTY BRACKWEN_DIST_DIR ${BRACKWEN_DIST_DIR})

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
    COMMAND ${CMAKE_COMMAND} -E env ${BRACKWEN_WEB_BUILD_VALUES} "BRACKWEN_WEB_OUT_DIR=${BRACKWEN_DIST_DIR}"
      ${NPM_PROGRAM} run --silent build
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
