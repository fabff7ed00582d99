# Checks the model catalogue's generator (model_catalogue.cmake): every kind of bad line stops it
# with "<file>:<line>: <message>", a non-zero exit and no output; a good file gives its tables
# and its count line. Run by CTest (sembla/CMakeLists.txt).
#
#   cmake -DSCRIPT=<model_catalogue.cmake> -DFIXTURE=<the test fixture .tsv> -DWORK=<scratch>
#         -P model_catalogue_check.cmake
cmake_policy(VERSION 3.25)

foreach(var SCRIPT FIXTURE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "model_catalogue_check: ${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)

# Runs the generator on `file`; sets code, out and err in the caller.
macro(generate file)
  file(REMOVE "${WORK}/out.cpp")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DCATALOGUE=${file} -DOUTPUT=${WORK}/out.cpp
                          -P "${SCRIPT}"
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
endmacro()

macro(fail case text)
  message(NOTICE "FAILED ${case}: ${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Each bad case: a name, the file's text, and the "<line>: <message>" expected after the name.
set(h1 "0x1000000000000010")
set(h2 "0x2000000000000020")
string(ASCII 7 bell)
string(ASCII 255 invalid_byte)
set(bad_cases
    "three_fields|${h1}\tbird\tx\n|1: 3 field(s)"
    "five_fields|${h1}\tbird\tx\tBird\tmore\n|1: 5 field(s)"
    "short_hash|0x10000000000000\tbird\tx\tBird\n|1: bad hash `0x10000000000000`"
    "no_prefix|100000000000001000\tbird\tx\tBird\n|1: bad hash"
    "capital_prefix|0X1000000000000010\tbird\tx\tBird\n|1: bad hash"
    "not_hex|0x100000000000001G\tbird\tx\tBird\n|1: bad hash"
    "below|${h2}\tbird\tx\tBird\n${h1}\tbird\ty\tBird\n|2: hash 0x1000000000000010 is below 0x2000000000000020 of line 1"
    "repeated|${h1}\tbird\tx\tBird\n${h1}\tbird\ty\tBird\n|2: hash 0x1000000000000010 repeats the record of line 1"
    "repeated_in_other_case|0x00000000000000ab\tbird\tx\tBird\n0x00000000000000AB\t\t\tx\n|2: hash 0x00000000000000AB repeats"
    "below_across_tables|${h2}\tworker\t\t\n${h1}\tbird\tx\tBird\n|2: hash 0x1000000000000010 is below"
    "unknown_category|${h1}\tBird\tx\tBird\n|1: unknown category `Bird`"
    "category_only_of_gang|${h1}\tgang\t\t\n|1: a record without display name names the category \"story character\" or \"worker\""
    "category_only_without_category|${h1}\t\t\t\n|1: a record without display name names the category"
    "category_only_with_asset|${h1}\tworker\tdock_worker\t\n|1: a record without display name has no asset name"
    "comments_count_as_lines|# a comment\n\n${h1}\tbird\tx\n|3: 3 field(s)"
    "crlf_counts_lines|# a comment\r\n${h1}\tbird\tx\r\n|2: 3 field(s)"
    "not_utf8|${h1}\tbird\tx\tB${invalid_byte}rd\n|1: not UTF-8 text"
    "control_character|# fine\n${h1}\tbird\tx\tB${bell}rd\n|2: a control character (code 7)"
    "lone_cr|${h1}\tbird\tx\tB\rird\n|1: a control character (code 13)")
foreach(case IN LISTS bad_cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  list(GET parts 2 expected)
  file(WRITE "${WORK}/${name}.tsv" "${text}")
  generate("${WORK}/${name}.tsv")
  if(code EQUAL 0)
    fail(${name} "the generator accepted it")
  endif()
  string(FIND "${err}" "${WORK}/${name}.tsv:${expected}" at)
  if(at EQUAL -1)
    fail(${name} "no `${name}.tsv:${expected}` in: ${err}")
  endif()
  if(EXISTS "${WORK}/out.cpp")
    fail(${name} "an output was written")
  endif()
endforeach()

# A NUL byte, which CMake cannot hold in a text: written by printf.
execute_process(COMMAND printf "# x\\n${h1}\\tbird\\tx\\tB\\000ird\\n" OUTPUT_FILE "${WORK}/nul.tsv")
generate("${WORK}/nul.tsv")
string(FIND "${err}" "${WORK}/nul.tsv:2: a NUL byte" at)
if(code EQUAL 0 OR at EQUAL -1 OR EXISTS "${WORK}/out.cpp")
  fail(nul "exit ${code}: ${err}")
endif()

generate("${WORK}/no_such_file.tsv")
if(code EQUAL 0 OR NOT err MATCHES "no_such_file.tsv: no such file")
  fail(missing_file "exit ${code}: ${err}")
endif()

# Good files: CR LF line ends, blank lines, the characters CMake's lists treat specially, lower-case
# digits, and a category-only record above the named ones.
file(WRITE "${WORK}/good.tsv"
     "# comment\r\n\r\n0x00000000000000ab\tpedestrian\tped_a\tA;[b]\"c\\\r\n"
     "0x00000000000000AC\t\t\tNameless\r\n0xFFFFFFFFFFFFFFFF\tworker\t\t\r\n")
generate("${WORK}/good.tsv")
if(NOT code EQUAL 0)
  fail(good "exit ${code}: ${err}")
else()
  file(READ "${WORK}/out.cpp" source)
  # (a list of these would be cut at the semicolon)
  set(want_1 "{\"ped_a\", 0x00000000000000AB, 11, \"A;[b]\\\"c\\\\\"}")
  set(want_2 "{\"\", 0x00000000000000AC, 255, \"Nameless\"}")
  set(want_3 "{0xFFFFFFFFFFFFFFFF, 14}")
  set(want_4 "CatalogTables model_catalogue()")
  foreach(k RANGE 1 4)
    string(FIND "${source}" "${want_${k}}" at)
    if(at EQUAL -1)
      fail(good "no wanted text ${k} in the source")
    endif()
  endforeach()
  if(NOT out MATCHES "good.tsv: 2 named records \\(1 without asset name; amphibian 0, ")
    fail(good "count line: ${out}")
  endif()
endif()

# A byte-order mark before the first line.
string(ASCII 239 187 191 bom)
file(WRITE "${WORK}/bom.tsv" "${bom}# comment\n${h1}\tbird\tx\tBird\n")
generate("${WORK}/bom.tsv")
if(NOT code EQUAL 0 OR NOT out MATCHES "1 named records")
  fail(bom "exit ${code}: ${out}${err}")
endif()

# An empty file gives empty tables.
file(WRITE "${WORK}/empty.tsv" "")
generate("${WORK}/empty.tsv")
if(NOT code EQUAL 0 OR NOT out MATCHES "0 named records \\(0 without asset name;.*\\), 0 category-only")
  fail(empty "exit ${code}: ${out}${err}")
endif()

# The test fixture's counts, one line as a supplier of a full catalogue would compare it.
generate("${FIXTURE}")
set(want "model catalogue model_catalogue_fixture.tsv: 16 named records (2 without asset name; amphibian 1, bird 1, crab 1, extra 1, fish 1, gang 1, insect 1, main character 1, mammal 1, mission 1, other 1, pedestrian 1, reptile 1, story character 1, worker 1, no category 1), 2 category-only records (story character 1, worker 1)")
string(FIND "${out}" "${want}" at)
if(NOT code EQUAL 0 OR at EQUAL -1)
  fail(fixture "exit ${code}: ${out}${err}")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "model_catalogue_check: ${failures} case(s) failed")
endif()
message(STATUS "model_catalogue_check: every case passed")
