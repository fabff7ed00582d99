# Writes the Unicode case tables of quarn-rt/utf8 as a C++ source, from the Unicode Character
# Database files that Debian's unicode-data package installs in /usr/share/unicode. Run at build
# time by quarn-rt/CMakeLists.txt; no tool beyond CMake is needed.
#
#   cmake -DUNICODE_DIR=<folder> -DOUTPUT=<file.cpp> -P unicode_case.cmake
#
# From UnicodeData.txt the simple upper-case and lower-case mappings (fields 12 and 13), written
# as runs of code points that map by one offset, every code point or every second one (most
# letters of a script come in such runs); from SpecialCasing.txt the unconditional lower-case
# mappings to more than one code point; from DerivedCoreProperties.txt the Cased and
# Case_Ignorable ranges that the final-sigma rule of the lower-case mapping reads.

cmake_policy(VERSION 3.25)

foreach(var UNICODE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "unicode_case: ${var} is not set")
  endif()
endforeach()
foreach(name UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt)
  if(NOT EXISTS "${UNICODE_DIR}/${name}")
    message(FATAL_ERROR "unicode_case: ${UNICODE_DIR}/${name} is missing "
                        "(Debian's unicode-data package; tools/setup installs it)")
  endif()
endforeach()

# Turns "code;mapping" pairs, ascending by code, into runs; sets <out> to the C++ initialisers.
function(case_runs pairs out)
  set(text "")
  set(first "")
  foreach(pair IN LISTS pairs)
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 code_hex)
    list(GET pair 1 map_hex)
    math(EXPR code "0x${code_hex}")
    math(EXPR delta "0x${map_hex} - 0x${code_hex}")
    if(NOT first STREQUAL "")
      math(EXPR step "${code} - ${last}")
      if(delta EQUAL run_delta AND ((stride EQUAL 0 AND (step EQUAL 1 OR step EQUAL 2))
                                    OR (NOT stride EQUAL 0 AND step EQUAL stride)))
        set(stride ${step})
        set(last ${code})
        continue()
      endif()
      if(stride EQUAL 0)
        set(stride 1)
      endif()
      string(APPEND text "    {${first}, ${last}, ${stride}, ${run_delta}},\n")
    endif()
    set(first ${code})
    set(last ${code})
    set(run_delta ${delta})
    set(stride 0)
  endforeach()
  if(NOT first STREQUAL "")
    if(stride EQUAL 0)
      set(stride 1)
    endif()
    string(APPEND text "    {${first}, ${last}, ${stride}, ${run_delta}},\n")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# UnicodeData.txt: code;name;category;...;upper (12);lower (13);title (14). Its lines ascend.
# Fields 1 to 11, which the case mappings do not need.
set(skip "")
foreach(i RANGE 1 11)
  string(APPEND skip "[^;]*;")
endforeach()
file(STRINGS "${UNICODE_DIR}/UnicodeData.txt" cased_lines
     REGEX "^[0-9A-F]+;${skip}([0-9A-F]+;[0-9A-F]*|[0-9A-F]*;[0-9A-F]+);")
string(REPLACE ";" "\\|" skip "${skip}")
string(REPLACE "[^\\|]" "[^|]" skip "${skip}")
set(upper_pairs "")
set(lower_pairs "")
foreach(line IN LISTS cased_lines)
  string(REPLACE ";" "|" line "${line}")
  string(REGEX MATCH "^([0-9A-F]+)\\|${skip}([0-9A-F]*)\\|([0-9A-F]*)\\|" _ "${line}")
  set(code "${CMAKE_MATCH_1}")
  if(NOT "${CMAKE_MATCH_2}" STREQUAL "")
    list(APPEND upper_pairs "${code}:${CMAKE_MATCH_2}")
  endif()
  if(NOT "${CMAKE_MATCH_3}" STREQUAL "")
    list(APPEND lower_pairs "${code}:${CMAKE_MATCH_3}")
  endif()
endforeach()
list(LENGTH upper_pairs upper_count)
list(LENGTH lower_pairs lower_count)
if(upper_count LESS 1000 OR lower_count LESS 1000)
  message(FATAL_ERROR "unicode_case: UnicodeData.txt gave only ${upper_count} upper-case and "
                      "${lower_count} lower-case mappings")
endif()
case_runs("${upper_pairs}" upper_text)
case_runs("${lower_pairs}" lower_text)

# SpecialCasing.txt: code; lower; title; upper; [conditions;] # comment. Only unconditional
# lines whose lower-case mapping is longer than one code point differ from the simple mapping.
file(STRINGS "${UNICODE_DIR}/SpecialCasing.txt" special_lines
     REGEX "^[0-9A-F]+; [0-9A-F]+( [0-9A-F]+)+; [0-9A-F ]*; [0-9A-F ]*; #")
set(special_text "")
foreach(line IN LISTS special_lines)
  string(REGEX MATCH "^([0-9A-F]+); ([0-9A-F ]+);" _ "${line}")
  set(code "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" lower "${CMAKE_MATCH_2}")
  list(LENGTH lower length)
  if(length GREATER 3)
    message(FATAL_ERROR "unicode_case: the lower-case mapping of ${code} is longer than 3")
  endif()
  set(units "")
  foreach(unit IN LISTS lower)
    string(APPEND units "0x${unit}, ")
  endforeach()
  string(APPEND special_text "    {0x${code}, {${units}}, ${length}},\n")
endforeach()

# DerivedCoreProperties.txt: "first..last ; Property # ..." or "code ; Property # ...". Each
# property's lines ascend; touching ranges are joined.
function(property_ranges property out)
  file(STRINGS "${UNICODE_DIR}/DerivedCoreProperties.txt" lines
       REGEX "^[0-9A-F]+(\\.\\.[0-9A-F]+)? +; ${property} +#")
  set(text "")
  set(first "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9A-F]+)(\\.\\.([0-9A-F]+))?" _ "${line}")
    math(EXPR from "0x${CMAKE_MATCH_1}")
    if("${CMAKE_MATCH_3}" STREQUAL "")
      set(to ${from})
    else()
      math(EXPR to "0x${CMAKE_MATCH_3}")
    endif()
    if(NOT first STREQUAL "")
      if(NOT from GREATER last)
        message(FATAL_ERROR "unicode_case: ${property} ranges do not ascend at ${line}")
      endif()
      math(EXPR next "${last} + 1")
      if(from EQUAL next)
        set(last ${to})
        continue()
      endif()
      string(APPEND text "    {${first}, ${last}},\n")
    endif()
    set(first ${from})
    set(last ${to})
  endforeach()
  if(first STREQUAL "")
    message(FATAL_ERROR "unicode_case: DerivedCoreProperties.txt has no ${property} range")
  endif()
  string(APPEND text "    {${first}, ${last}},\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
property_ranges(Cased cased_text)
property_ranges(Case_Ignorable ignorable_text)

file(READ "${UNICODE_DIR}/ReadMe.txt" readme)
string(REGEX MATCH "Version ([0-9.]+)" _ "${readme}")
set(version "${CMAKE_MATCH_1}")

set(text "// Generated at build time by quarn-rt/unicode_case.cmake from the Unicode ${version}
// data files; do not edit.
#include \"quarn-rt/unicode_case_tables.hpp\"

namespace quarn::rt::unicode {
namespace {

constexpr CaseRun k_upper[] = {
${upper_text}};

constexpr CaseRun k_lower[] = {
${lower_text}};

constexpr SpecialLower k_special_lower[] = {
${special_text}};

constexpr CodePointRange k_cased[] = {
${cased_text}};

constexpr CodePointRange k_case_ignorable[] = {
${ignorable_text}};

} // namespace

std::span<const CaseRun> upper_runs() {
    return k_upper;
}
std::span<const CaseRun> lower_runs() {
    return k_lower;
}
std::span<const SpecialLower> special_lower() {
    return k_special_lower;
}
std::span<const CodePointRange> cased_ranges() {
    return k_cased;
}
std::span<const CodePointRange> case_ignorable_ranges() {
    return k_case_ignorable;
}

} // namespace quarn::rt::unicode
")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
