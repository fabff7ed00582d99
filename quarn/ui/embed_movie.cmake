# Builds one of the library's movies from assets/movies with Haxe and, given OUTPUT, writes a C++
# source that holds its bytes for the library to carry. Run at build time for each movie
# (quarn/ui/CMakeLists.txt) and twice more each by the reproducibility check.
#
#   cmake -DHAXE=<haxe> -DROOT=<repository> -DFONT_DIR=<DejaVu folder> -DCOLOUR=<rrggbb>
#         -DSWF=<movie.swf> [-DOUTPUT=<file.cpp>]
#         [-DMAIN=<main class>] [-DCLASS_PATH=<folder>] [-DMETHODS=<root methods>]
#         [-DSYMBOL=<array name>] (-DSTRINGS=<dir,dir,...> | -DTABLE=<character table>)
#         -P embed_movie.cmake
#
# The menu movie is the default: main class MenuMovie from src/, the menu's root methods, array
# k_menu_movie. Its fonts hold the characters of the string files in STRINGS (folders under ROOT;
# the first must exist, later ones join when they do). The speech movie names its own main class,
# folder, root methods and array, and its fonts hold exactly the characters of TABLE (a file
# under ROOT). Haxe writes an uncompressed SWF ("FWS"); the library carries it as a GFX file, the
# same bytes with "GFX" written over the signature. With -D haxe-boot the bytes depend on nothing
# but the sources, the string files or table, and the fonts: not on the folder, the time or the
# machine.

foreach(var HAXE ROOT FONT_DIR COLOUR SWF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_movie: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED MAIN)
  set(MAIN MenuMovie)
endif()
if(NOT DEFINED CLASS_PATH)
  set(CLASS_PATH src)
endif()
if(NOT DEFINED METHODS)
  set(METHODS menu)
endif()
if(NOT DEFINED SYMBOL)
  set(SYMBOL k_menu_movie)
endif()
if(DEFINED TABLE)
  set(characters -D "quarn_font_table=${TABLE}")
elseif(DEFINED STRINGS)
  set(characters -D "quarn_strings=${STRINGS}")
else()
  message(FATAL_ERROR "embed_movie: neither STRINGS nor TABLE is set")
endif()

file(REMOVE "${SWF}")
execute_process(
  COMMAND "${HAXE}" -cp "${CLASS_PATH}" -cp macros --macro "RootMethods.install('${METHODS}')"
          -main "${MAIN}" -swf "${SWF}" --swf-version 10 --swf-header "1920:1080:30:${COLOUR}"
          -D no-swf-compress -D haxe-boot
          -D "quarn_font_dir=${FONT_DIR}" -D "quarn_root=${ROOT}" ${characters}
  WORKING_DIRECTORY "${ROOT}/assets/movies"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${SWF}")
  message(FATAL_ERROR "embed_movie: haxe failed (${result}):\n${output}")
endif()

file(READ "${SWF}" hex HEX)
string(SUBSTRING "${hex}" 0 6 signature)
if(NOT signature STREQUAL "465753")
  message(FATAL_ERROR "embed_movie: ${SWF} is not an uncompressed SWF (it starts ${signature})")
endif()
if(NOT DEFINED OUTPUT)
  return()
endif()

# "GFX" over "FWS"; the rest as it is.
string(SUBSTRING "${hex}" 6 -1 rest)
set(hex "474658${rest}")
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes a line of adjacent literals.
string(REGEX REPLACE "(................................................................)"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" hex "${hex}")
string(REGEX REPLACE "([^\n]+)" "    \"\\1\"" hex "${hex}")

set(text "// Generated at build time by embed_movie.cmake from assets/movies; do not edit.
#include <cstddef>

namespace quarn::movie_data {

// Read through the movie's bytes function; the NUL after the last byte is the literal's and not
// part of the movie.
extern const unsigned char ${SYMBOL}[${size} + 1] =
${hex};
extern const std::size_t ${SYMBOL}_size = ${size};

} // namespace quarn::movie_data
")

# Rewrite only on change, so an unchanged movie does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
