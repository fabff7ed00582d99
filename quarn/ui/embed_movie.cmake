# Builds the menu movie from assets/movies with Haxe and, given OUTPUT, writes a C++ source that
# holds its bytes for the library to carry. Run at build time by quarn_embed_menu_movie
# (quarn/ui/CMakeLists.txt) and twice more by the reproducibility check.
#
#   cmake -DHAXE=<haxe> -DROOT=<repository> -DSTRINGS=<dir,dir,...> -DFONT_DIR=<DejaVu folder>
#         -DCOLOUR=<rrggbb> -DSWF=<movie.swf> [-DOUTPUT=<file.cpp>]
#         -P embed_movie.cmake
#
# STRINGS names the folders of string files under ROOT whose characters the fonts must hold; the
# first must exist, later ones join when they do. Haxe writes an uncompressed SWF ("FWS"); the
# library carries it as a GFX file, the same bytes with "GFX" written over the signature. With
# -D haxe-boot the bytes depend on nothing but the sources, the string files and the fonts: not
# on the folder, the time or the machine.

foreach(var HAXE ROOT STRINGS FONT_DIR COLOUR SWF)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_movie: ${var} is not set")
  endif()
endforeach()

file(REMOVE "${SWF}")
execute_process(
  COMMAND "${HAXE}" -cp src -cp macros --macro "RootMethods.install()" -main MenuMovie
          -swf "${SWF}" --swf-version 10 --swf-header "1920:1080:30:${COLOUR}"
          -D no-swf-compress -D haxe-boot
          -D "quarn_font_dir=${FONT_DIR}" -D "quarn_root=${ROOT}" -D "quarn_strings=${STRINGS}"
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

// Read through menu_movie_bytes() (menu_movie_bytes.cpp); the NUL after the last byte is the
// literal's and not part of the movie.
extern const unsigned char k_menu_movie[${size} + 1] =
${hex};
extern const std::size_t k_menu_movie_size = ${size};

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
