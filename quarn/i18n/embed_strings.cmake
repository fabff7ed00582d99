# Writes a C++ source that holds string files as data, for the library to carry them. Run at
# build time by quarn_embed_string_files (quarn/CMakeLists.txt); no tool beyond CMake is needed.
#
#   cmake -DOUTPUT=<file.cpp> -DSOURCE_DIR=<repository> -DASSET_DIR=<dir relative to it>
#         -DCODES=<code;code;...> -DHEADER=<include path> -DNAMESPACE=<ns> -DFUNCTION=<name>
#         -P embed_strings.cmake
#
# Reads <ASSET_DIR>/<code>.toml for every code, in the order given, and defines
# `Catalog NAMESPACE::FUNCTION()` over them. The bytes go in as hex escapes, so any content
# (quotes, backslashes, non-ASCII) survives unchanged.

foreach(var OUTPUT SOURCE_DIR ASSET_DIR CODES HEADER NAMESPACE FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_strings: ${var} is not set")
  endif()
endforeach()
string(REPLACE "," ";" CODES "${CODES}")

set(body "")
set(entries "")
set(index 0)
foreach(code IN LISTS CODES)
  set(path "${ASSET_DIR}/${code}.toml")
  if(NOT EXISTS "${SOURCE_DIR}/${path}")
    message(FATAL_ERROR "embed_strings: ${path} is missing")
  endif()
  file(READ "${SOURCE_DIR}/${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes a line of adjacent literals.
  string(REGEX REPLACE "(................................................................)"
         "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
  string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" hex "${hex}")
  if(size EQUAL 0)
    set(hex "    \"\"")
  endif()
  string(APPEND body "// ${path}\nconstexpr char k_file_${index}[] =\n${hex};\n\n")
  string(APPEND entries
         "    {\"${code}\", std::string_view(k_file_${index}, ${size}), \"${path}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated at build time by embed_strings.cmake from ${ASSET_DIR}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {

${body}constexpr quarn::CatalogFile k_files[] = {
${entries}};

} // namespace

quarn::Catalog ${FUNCTION}() {
    return quarn::Catalog{k_files};
}

} // namespace ${NAMESPACE}
")

# Rewrite only on change, so an unchanged asset set does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
