# Checks that a movie's bytes depend on nothing but its inputs: builds it twice more, from copies
# of the movies' sources and string files in two folders of different names and depths, and
# compares both with the movie this build embeds. Run by CTest for each movie
# (quarn/ui/CMakeLists.txt).
#
#   cmake <the arguments of embed_movie.cmake but SWF and OUTPUT> -DBUILT=<the build's movie.swf>
#         -DWORK=<scratch folder> -DSCRIPT=<embed_movie.cmake> -P movie_reproducible.cmake

foreach(var HAXE ROOT FONT_DIR COLOUR BUILT WORK SCRIPT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "movie_reproducible: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${BUILT}")
  message(FATAL_ERROR "movie_reproducible: ${BUILT} is missing: build first")
endif()

# The movie's own choices go through unchanged.
set(forwarded "")
foreach(var MAIN CLASS_PATH METHODS SYMBOL TABLE STRINGS)
  if(DEFINED ${var})
    list(APPEND forwarded "-D${var}=${${var}}")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(folders "")
if(DEFINED STRINGS)
  string(REPLACE "," ";" folders "${STRINGS}")
endif()
set(copies "${WORK}/a" "${WORK}/second copy/of the sources")
foreach(copy IN LISTS copies)
  file(COPY "${ROOT}/assets/movies" DESTINATION "${copy}/assets")
  foreach(folder IN LISTS folders)
    if(EXISTS "${ROOT}/${folder}")
      get_filename_component(parent "${copy}/${folder}" DIRECTORY)
      file(COPY "${ROOT}/${folder}" DESTINATION "${parent}")
    endif()
  endforeach()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DHAXE=${HAXE} -DROOT=${copy} -DFONT_DIR=${FONT_DIR}
            -DCOLOUR=${COLOUR} ${forwarded} -DSWF=${copy}/movie.swf -P "${SCRIPT}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "movie_reproducible: the build in ${copy} failed")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILT}" "${copy}/movie.swf"
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    file(SIZE "${BUILT}" built_size)
    file(SIZE "${copy}/movie.swf" copy_size)
    message(FATAL_ERROR "movie_reproducible: the movie built in ${copy} (${copy_size} bytes) "
                        "differs from the build's (${built_size} bytes)")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "movie_reproducible: the same bytes from ${ROOT} and from two copies")
