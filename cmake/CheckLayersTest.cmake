# Runs CheckLayers.cmake over small generated trees, one include each, and
# checks that it passes or fails as expected.
#
#   cmake -DWORK_DIR=<scratch folder> -P cmake/CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT WORK_DIR)
  message(FATAL_ERROR "Usage: cmake -DWORK_DIR=<scratch folder> -P CheckLayersTest.cmake")
endif()

# "<file>|<included file>|pass or fail"
set(CASES
    "base/a/A.h|core/B.h|pass"
    "base/a/A.h|filesystem/B.h|fail"
    "core/A.cpp|app-web/B.h|fail"
    "imageio/A.h|filesystem/B.h|pass"
    "imageio/A.h|video/B.h|fail"
    "video/A.cpp|imageio/B.h|fail"
    "librarybase/node/A.h|librarybase/node/B.h|pass"
    "librarybase/store/A.h|librarybase/schema/B.h|pass"
    "librarybase/search/A.cpp|librarybase/node/B.h|pass"
    "librarybase/node/A.h|librarybase/schema/B.h|fail"
    "librarybase/schema/A.h|librarybase/rules/B.h|fail"
    "librarybase/rules/A.h|librarybase/search/B.h|fail"
    "librarybase/A.h|librarybase/search/B.h|pass"
    "librarybase/search/A.h|librarybase/peer/B.h|fail"
    "library/A.h|librarybase/search/B.h|pass"
    "cache/A.h|library/B.h|fail"
    "app-web/A.cpp|librarystorage/B.h|pass"
    "tests/core/A.cpp|app-web/B.h|pass"
    "bench/A.cpp|app-web/B.h|pass"
    "fuzz/A.cpp|app-web/B.h|pass"
    "core/A.h|B.h|pass"
    "core/A.h|nlohmann/json.hpp|pass"
)

set(check "${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
set(failures "")
set(index 0)
foreach(case IN LISTS CASES)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 included)
  list(GET fields 2 expected)
  set(tree "${WORK_DIR}/case${index}")
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/${file}" "#pragma once\n  #  include \"${included}\"\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -P "${check}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    set(outcome pass)
  else()
    set(outcome fail)
    if(NOT output MATCHES "${file} includes ${included}")
      list(APPEND failures "${file} -> ${included}: the failure does not name the include:\n${output}")
    endif()
  endif()
  if(NOT outcome STREQUAL expected)
    list(APPEND failures "${file} -> ${included}: expected ${expected}, got ${outcome}\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${index} cases as expected.")
