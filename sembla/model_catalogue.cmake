# Checks a model catalogue file and writes its two tables as a C++ source. Run at build time by
# sembla/CMakeLists.txt, and on its own to check a file:
#
#   cmake -DCATALOGUE=<file.tsv> -DOUTPUT=<file.cpp> [-DFUNCTION=<name>] -P model_catalogue.cmake
#
# The file is UTF-8 text (a byte-order mark is skipped); lines beginning with "#" are comments and
# empty lines are skipped. Every other line is one record of four fields separated by tabs:
#
#   hash          "0x" and 16 hexadecimal digits
#   category      one of the 15 category names, or empty for none
#   asset name    the game's internal name; may be empty
#   display name  the English name; empty for a record of the second table, which names only a
#                 category ("story character" or "worker") and has no asset name
#
# Records stand in strictly ascending hash order over the whole file. A line that breaks a rule
# stops the script with "<file>:<line>: <message>" and a non-zero exit, and nothing is written.
# On success the source defines `sembla::CatalogTables sembla::<FUNCTION>()` (default
# model_catalogue, declared in sembla/catalogue_tables.hpp) and one line with the counts is
# printed, to compare with what a full catalogue should hold.
cmake_policy(VERSION 3.25)

foreach(var CATALOGUE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "model_catalogue: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED FUNCTION)
  set(FUNCTION model_catalogue)
endif()

# The same names in the same order as `model_categories`.
set(categories amphibian bird crab extra fish gang insect "main character" mammal mission other
               pedestrian reptile "story character" worker)
set(no_category 255)

# Stops with the file name and line number in front of the message.
macro(reject line message)
  message(NOTICE "${CATALOGUE}:${line}: ${message}")
  message(FATAL_ERROR "model_catalogue: ${CATALOGUE} has a bad line; nothing written")
endmacro()

if(NOT EXISTS "${CATALOGUE}" OR IS_DIRECTORY "${CATALOGUE}")
  message(NOTICE "${CATALOGUE}: no such file")
  message(FATAL_ERROR "model_catalogue: nothing written")
endif()
# The checks of single bytes read the file as hexadecimal, one byte a pair followed by a space,
# since file(READ) stops at a NUL byte and drops CRs.
file(READ "${CATALOGUE}" bytes HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
set(bytes " ${bytes}")

# Control characters other than tab and line ends; a CR only before a LF or at the end.
string(REPLACE " 0d 0a" " 0a" bytes "${bytes}")
string(REGEX REPLACE " 0d $" " " bytes "${bytes}")
foreach(pair 00 01 02 03 04 05 06 07 08 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d
             1e 1f 7f)
  string(FIND "${bytes}" " ${pair} " at)
  if(NOT at EQUAL -1)
    # The line: one more than the line feeds before the byte.
    string(SUBSTRING "${bytes}" 0 ${at} before)
    string(REGEX MATCHALL " 0a" feeds "${before}")
    list(LENGTH feeds count)
    math(EXPR number "${count} + 1")
    math(EXPR code "0x${pair}")
    if(code EQUAL 0)
      reject(${number} "a NUL byte")
    endif()
    reject(${number} "a control character (code ${code})")
  endif()
endforeach()

file(READ "${CATALOGUE}" content)
# A byte-order mark, as some editors write one, is not part of the first line.
if(bytes MATCHES "^ ef bb bf ")
  string(SUBSTRING "${content}" 3 -1 content)
endif()
string(REPLACE "\r\n" "\n" content "${content}")
string(REGEX REPLACE "\r$" "" content "${content}")

# CMake's lists split at ";" and treat "\" and brackets specially: while the text is cut into
# lines and fields, those four stand as control characters, which the file cannot hold now.
string(ASCII 1 p_backslash)
string(ASCII 2 p_semicolon)
string(ASCII 3 p_open)
string(ASCII 4 p_close)
string(REPLACE "\\" "${p_backslash}" content "${content}")
string(REPLACE ";" "${p_semicolon}" content "${content}")
string(REPLACE "[" "${p_open}" content "${content}")
string(REPLACE "]" "${p_close}" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

# The field's own text back.
macro(restore var)
  string(REPLACE "${p_backslash}" "\\" ${var} "${${var}}")
  string(REPLACE "${p_semicolon}" ";" ${var} "${${var}}")
  string(REPLACE "${p_open}" "[" ${var} "${${var}}")
  string(REPLACE "${p_close}" "]" ${var} "${${var}}")
endmacro()

# The field as the body of a C++ string literal. UTF-8 bytes stand as they are: the compiler
# reads and writes UTF-8.
macro(cxx_text var out)
  set(${out} "${${var}}")
  string(REPLACE "\\" "\\\\" ${out} "${${out}}")
  string(REPLACE "\"" "\\\"" ${out} "${${out}}")
endmacro()

# Well-formed UTF-8 in hexadecimal: tab, printable ASCII, the four stand-ins, and the multi-byte
# sequences without overlong forms, surrogates or values above U+10FFFF.
set(tail "[89ab][0-9a-f]")
set(utf8 "^(0[1-49]|[2-6][0-9a-f]|7[0-9a-e]|c[2-9a-f]${tail}|d[0-9a-f]${tail}")
string(APPEND utf8 "|e0[ab][0-9a-f]${tail}|e[1-9a-cef]${tail}${tail}|ed[89][0-9a-f]${tail}")
string(APPEND utf8 "|f0[9ab][0-9a-f]${tail}${tail}|f[1-3]${tail}${tail}${tail}")
string(APPEND utf8 "|f48[0-9a-f]${tail}${tail})*$")

set(hex_digit "[0-9A-Fa-f]")
set(hash_pattern "^0x")
foreach(i RANGE 1 16)
  string(APPEND hash_pattern "${hex_digit}")
endforeach()
string(APPEND hash_pattern "$")

set(entries_text "")
set(categories_text "")
set(entry_count 0)
set(category_only_count 0)
set(without_asset 0)
set(second_story 0)
set(second_worker 0)
foreach(index RANGE 0 14)
  set(count_${index} 0)
endforeach()
set(count_${no_category} 0)
set(previous_hash "")
set(previous_line 0)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(HEX "${line}" line_hex)
  if(NOT line_hex MATCHES "${utf8}")
    reject(${number} "not UTF-8 text")
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 4)
    reject(${number} "${field_count} field(s); a record is 4 fields separated by tabs: hash, category, asset name, display name")
  endif()
  list(GET fields 0 hash)
  list(GET fields 1 category)
  list(GET fields 2 asset)
  list(GET fields 3 display)
  foreach(var hash category asset display)
    restore(${var})
  endforeach()

  if(NOT hash MATCHES "${hash_pattern}")
    reject(${number} "bad hash `${hash}`: \"0x\" and 16 hexadecimal digits")
  endif()
  string(SUBSTRING "${hash}" 2 16 digits)
  string(TOUPPER "${digits}" digits)
  if(NOT previous_hash STREQUAL "")
    if(digits STREQUAL previous_hash)
      reject(${number} "hash 0x${digits} repeats the record of line ${previous_line}")
    elseif(digits STRLESS previous_hash)
      reject(${number} "hash 0x${digits} is below 0x${previous_hash} of line ${previous_line}: records stand in ascending hash order")
    endif()
  endif()
  set(previous_hash "${digits}")
  set(previous_line ${number})

  if(category STREQUAL "")
    set(category_index ${no_category})
  else()
    list(FIND categories "${category}" category_index)
    if(category_index EQUAL -1)
      reject(${number} "unknown category `${category}`")
    endif()
  endif()

  if(display STREQUAL "")
    # A record of the second table: a category and nothing else.
    if(NOT category STREQUAL "story character" AND NOT category STREQUAL "worker")
      reject(${number} "a record without display name names the category \"story character\" or \"worker\"")
    endif()
    if(NOT asset STREQUAL "")
      reject(${number} "a record without display name has no asset name")
    endif()
    string(APPEND categories_text "    {0x${digits}, ${category_index}},\n")
    math(EXPR category_only_count "${category_only_count} + 1")
    if(category_index EQUAL 13)
      math(EXPR second_story "${second_story} + 1")
    else()
      math(EXPR second_worker "${second_worker} + 1")
    endif()
  else()
    cxx_text(asset asset_text)
    cxx_text(display display_text)
    string(APPEND entries_text
           "    {\"${asset_text}\", 0x${digits}, ${category_index}, \"${display_text}\"},\n")
    math(EXPR entry_count "${entry_count} + 1")
    math(EXPR count_${category_index} "${count_${category_index}} + 1")
    if(asset STREQUAL "")
      math(EXPR without_asset "${without_asset} + 1")
    endif()
  endif()
endforeach()

# An empty table is an empty span: C++ has no array of no elements.
if(entry_count EQUAL 0)
  set(entries_definition "constexpr std::span<const ModelCatalogEntry> k_entries;")
else()
  set(entries_definition "constexpr ModelCatalogEntry k_entries[] = {\n${entries_text}};")
endif()
if(category_only_count EQUAL 0)
  set(categories_definition "constexpr std::span<const ModelCategoryEntry> k_categories;")
else()
  set(categories_definition "constexpr ModelCategoryEntry k_categories[] = {\n${categories_text}};")
endif()

get_filename_component(source_name "${CATALOGUE}" NAME)
set(text "// Generated by sembla/model_catalogue.cmake from ${source_name}; do not edit.
#include \"sembla/catalogue_tables.hpp\"

namespace sembla {
namespace {

// asset name (empty: none), hash, category (255: none), display name
${entries_definition}

// hash, category
${categories_definition}

} // namespace

CatalogTables ${FUNCTION}() {
    return {k_entries, k_categories};
}

} // namespace sembla
")
file(WRITE "${OUTPUT}" "${text}")

set(by_category "")
foreach(index RANGE 0 14)
  list(GET categories ${index} name)
  string(APPEND by_category "${name} ${count_${index}}, ")
endforeach()
string(APPEND by_category "no category ${count_${no_category}}")
message(STATUS "model catalogue ${source_name}: ${entry_count} named records "
               "(${without_asset} without asset name; ${by_category}), "
               "${category_only_count} category-only records "
               "(story character ${second_story}, worker ${second_worker})")
