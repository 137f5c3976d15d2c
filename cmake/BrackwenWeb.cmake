# Builds the web interface with Vite and turns it into a generated C++ table
# of brotli-compressed assets.
#
# The page carries deployment values of the build (the website address, the
# built-in provider's endpoint and key, the DeepSeek address of new
# providers). Each build tree builds its page into a folder of its own,
# <build>/web: two trees built at once (a release build in one terminal, the
# test build in another) then never write into, or embed from, the same
# folder, and a tree never embeds a page built with another tree's values.
# What the build writes beside the sources is guarded by a lock (see below).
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
set(BRACKWEN_DIST_DIR ${CMAKE_BINARY_DIR}/web)
set(BRACKWEN_WEB_STAMP ${BRACKWEN_DIST_DIR}/index.html)
# Tests outside this directory read the page this tree embeds.
set_property(GLOBAL PROPERTY BRACKWEN_DIST_DIR ${BRACKWEN_DIST_DIR})

if(BRACKWEN_WEB)
  find_program(NPM_PROGRAM npm REQUIRED)
  find_program(FLOCK_PROGRAM flock REQUIRED)
  file(GLOB_RECURSE BRACKWEN_WEB_SOURCES CONFIGURE_DEPENDS
    ${BRACKWEN_WEB_DIR}/src/*
    ${BRACKWEN_WEB_DIR}/public/*)
  list(FILTER BRACKWEN_WEB_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")
  set(BRACKWEN_WEB_CONFIG_FILES
    ${BRACKWEN_WEB_DIR}/index.html
    ${BRACKWEN_WEB_DIR}/package-lock.json
    ${BRACKWEN_WEB_DIR}/vite.config.ts
    ${BRACKWEN_WEB_DIR}/vite.bridge.config.ts
    ${BRACKWEN_WEB_DIR}/tsconfig.json)
  add_custom_command(
    OUTPUT ${BRACKWEN_WEB_STAMP}
    # The build also writes beside the sources (the type checker's build
    # info, the XML grammar module): two trees take turns at it.
    COMMAND ${FLOCK_PROGRAM} ${BRACKWEN_WEB_DIR}/node_modules/.brackwen-web-build.lock
      ${CMAKE_COMMAND} -E env ${BRACKWEN_WEB_BUILD_VALUES} "BRACKWEN_WEB_OUT_DIR=${BRACKWEN_DIST_DIR}"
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
