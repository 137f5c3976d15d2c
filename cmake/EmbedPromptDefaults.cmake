# Writes a header holding each given file's bytes as a character array, so
# the built-in prompt texts are compiled in byte for byte (no line-ending or
# escaping changes). Run with -P:
#   cmake -DOUTPUT=<header> -DNAMES="agent;ask;plan" -DFILES="<a.md>;<b.md>;<c.md>" -P EmbedPromptDefaults.cmake
if(NOT DEFINED SOURCE_NOTE)
  set(SOURCE_NOTE "src/agent/prompt_defaults/*.md")
endif()
set(content "// Generated from ${SOURCE_NOTE} at build time; do not edit.\n#pragma once\n\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND content "inline constexpr char k_${name}_prompt_bytes[${size} + 1] = {${bytes} '\\0'};\n")
  string(APPEND content "inline constexpr unsigned long k_${name}_prompt_size = ${size};\n\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
