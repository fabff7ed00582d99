# Build helpers shared by the packages.
#
# Every folder of the tree is one package: one static library of its sources and, with tests on,
# one test program of its tests. A package folder holds modules as header/source pairs with
# their tests beside them:
#   foo.hpp, foo.cpp, foo_test.cpp, foo_fuzz.cpp
# Sources are picked up by pattern, in the folder itself only (a sub-folder is a package of its
# own), so that adding a module needs no edit of a shared list. A new folder is one line in its
# parent's CMakeLists.txt, `add_subdirectory(ui)`, and a CMakeLists.txt of its own that names the
# packages it depends on:
#   quarn_package(quarn_ui DEPS quarn_core quarn_game)
# A sub-folder without a CMakeLists.txt of its own that MODULE_DIRS names holds modules of the
# package itself, picked up by the same patterns (quarn/ui/speech/ is part of quarn_ui).

function(quarn_add_googletest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest: run tools/setup")
  endif()
endfunction()

# quarn_package(<target> [KIT] [DEPS <targets>...] [TEST_DEPS <targets>...] [SOURCES <files>...]
#               [MODULE_DIRS <sub-folders>...])
# Makes a static library <target> from the folder's sources and, with tests on, one test program
# <target>_tests from its *_test.cpp and *_test.S files; with QUARN_FUZZ on, one libFuzzer
# program per *_fuzz.cpp, named after the file and linked against <target>. DEPS are the packages
# the library's own code uses; TEST_DEPS what only its tests need (the simulation, references);
# SOURCES generated sources that join the folder's own. Every package goes into the DLL (dll/) except a KIT package: the simulation, which only tests
# and the Wine host program link.
function(quarn_package target)
  cmake_parse_arguments(PKG "KIT" "" "DEPS;TEST_DEPS;SOURCES;MODULE_DIRS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  foreach(dir IN LISTS PKG_MODULE_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.S)
    list(APPEND all_sources ${dir_sources})
  endforeach()
  # A sub-folder with a CMakeLists.txt of its own is a package of its own.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own_list IN LISTS own_lists)
    get_filename_component(own_dir ${own_list} DIRECTORY)
    foreach(src IN LISTS all_sources)
      string(FIND "${src}" "${own_dir}/" at)
      if(at EQUAL 0)
        list(REMOVE_ITEM all_sources ${src})
      endif()
    endforeach()
  endforeach()
  set(lib_sources ${PKG_SOURCES})
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.(cpp|S)$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    elseif(src MATCHES "_dll\\.cpp$")
      # a DLL of its own (the simulation's stand-ins), built by the folder's CMakeLists.txt
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS})
    if(NOT PKG_KIT)
      set_property(GLOBAL APPEND PROPERTY QUARN_PRODUCT_PACKAGES ${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${PKG_DEPS})
  endif()
  if(QUARN_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${PKG_TEST_DEPS} gmock gtest_main)
    quarn_test_program(${target}_tests)
  endif()
  if(QUARN_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src})
      target_link_libraries(${name} PRIVATE ${target})
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    endforeach()
  endif()
endfunction()

# Registers a test program with CTest. One CTest entry per program: under Wine a start costs
# about a second, so listing every case at configure time would cost more than the tests.
function(quarn_test_program target)
  if(WIN32)
    target_link_options(${target} PRIVATE -static)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
endfunction()

# quarn_string_files_source(<variable> ASSET_DIR <dir> HEADER <include> NAMESPACE <ns>
#                           FUNCTION <name>)
# Builds the string files <dir>/<code>.toml (dir relative to the repository), one for each
# language with strings in the order of the language table, into a generated source that defines
# `quarn::Catalog <ns>::<name>()`, declared in <include>; sets <variable> to that source's path.
function(quarn_string_files_source variable)
  cmake_parse_arguments(EMB "" "ASSET_DIR;HEADER;NAMESPACE;FUNCTION" "" ${ARGN})
  set(codes en es pt-BR fr de it ru pl tr uk nl cs sv da nb fi ro hu el id vi)
  set(files "")
  foreach(code IN LISTS codes)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${EMB_ASSET_DIR}/${code}.toml)
  endforeach()
  string(REPLACE ";" "," codes_arg "${codes}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${EMB_FUNCTION}.cpp)
  set(script ${PROJECT_SOURCE_DIR}/quarn/i18n/embed_strings.cmake)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DOUTPUT=${output} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DASSET_DIR=${EMB_ASSET_DIR} -DCODES=${codes_arg}
            -DHEADER=${EMB_HEADER} -DNAMESPACE=${EMB_NAMESPACE} -DFUNCTION=${EMB_FUNCTION}
            -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Embedding the string files of ${EMB_ASSET_DIR}"
    VERBATIM)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()

# quarn_embed_string_files(<target> ...): the same, added to the sources of <target>.
function(quarn_embed_string_files target)
  quarn_string_files_source(output ${ARGN})
  target_sources(${target} PRIVATE ${output})
endfunction()
