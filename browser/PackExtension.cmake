# Script mode (cmake -P): builds one browser family's unpacked extension and
# its pack from the shared sources.
#
#   -DFAMILY=chromium|firefox -DSOURCE_DIR=<browser/> -DOUT_DIR=<folder>
#   -DPACK=<file.zip|file.xpi> -DVERSION=<x.y> -DFILES=<a;b;...>
#
# The manifest is manifest.json with the family's manifest-FAMILY.json laid
# over it member by member at the top level: Chromium wants its `key` and a
# service worker, Firefox its gecko ID and background scripts, and each
# warns about the other's members, so neither gets them.
cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/manifest.json" manifest)
file(READ "${SOURCE_DIR}/manifest-${FAMILY}.json" additions)
string(JSON count LENGTH "${additions}")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON member MEMBER "${additions}" ${i})
  string(JSON value GET "${additions}" "${member}")
  string(JSON type TYPE "${additions}" "${member}")
  if(type STREQUAL "STRING")
    # GET gives a string's text without its quotes; SET wants JSON.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(JSON manifest SET "${manifest}" "${member}" "${value}")
endforeach()
string(JSON manifest SET "${manifest}" version "\"${VERSION}\"")

# Built afresh so that no file left from an earlier source stays in the pack.
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}")
file(WRITE "${OUT_DIR}/manifest.json" "${manifest}\n")
foreach(f IN LISTS FILES)
  get_filename_component(sub "${f}" DIRECTORY)
  file(COPY "${SOURCE_DIR}/extension/${f}" DESTINATION "${OUT_DIR}/${sub}")
endforeach()

# manifest.json at the archive's root, as both families require; a fixed
# time stamp keeps the pack the same from build to build.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${PACK}" --format=zip "--mtime=2000-01-01 00:00:00 UTC" -- manifest.json ${FILES}
  WORKING_DIRECTORY "${OUT_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "packing ${PACK} failed: ${status}")
endif()
