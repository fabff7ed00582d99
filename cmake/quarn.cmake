# Build helpers shared by the packages.
#
# A package folder holds modules as header/source pairs with their tests beside them:
#   foo.hpp, foo.cpp, foo_test.cpp, foo_fuzz.cpp
# Sources are picked up by pattern so that adding a module needs no edit of a shared list.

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

# quarn_package(<target> [DEPS <targets>...])
# Makes a static library from the package folder's sources (recursing into sub-folders, but not
# into one with a CMakeLists.txt of its own) and, with tests on, one test program <target>_tests
# from its *_test.cpp files.
function(quarn_package target)
  cmake_parse_arguments(PKG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  # A sub-folder with a CMakeLists.txt of its own is a package of its own.
  file(GLOB_RECURSE sub_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(sub_list IN LISTS sub_lists)
    get_filename_component(sub_dir ${sub_list} DIRECTORY)
    string(LENGTH "${sub_dir}/" sub_length)
    set(kept "")
    foreach(src IN LISTS all_sources)
      string(SUBSTRING "${src}" 0 ${sub_length} head)
      if(NOT head STREQUAL "${sub_dir}/")
        list(APPEND kept ${src})
      endif()
    endforeach()
    set(all_sources ${kept})
  endforeach()
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.(cpp|S)$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$" OR src MATCHES "/fuzz/")
      # fuzz targets are built by quarn_fuzz_targets
    elseif(src MATCHES "_dll\\.cpp$")
      # pieces that only the DLL links: see dll/
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
  else()
    add_library(${target} INTERFACE)
  endif()
  if(PKG_DEPS)
    if(lib_sources)
      target_link_libraries(${target} PUBLIC ${PKG_DEPS})
    else()
      target_link_libraries(${target} INTERFACE ${PKG_DEPS})
    endif()
  endif()
  if(QUARN_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${PKG_TEST_DEPS} gmock gtest_main)
    quarn_test_program(${target}_tests)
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
