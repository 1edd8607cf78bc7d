# Refuses an include of a higher layer, or of a higher floor inside a layer.
#
#   cmake -DSOURCE_DIR=<source tree> -P cmake/CheckLayers.cmake
#
# Every `#include "folder/..."` in the layer folders is checked; tests, bench
# and fuzz may include anything. Fails with one line per violation.

# Layers from low to high. Folders in one entry ("imageio|video") share a
# layer and may not include each other.
set(LAYERS core base filesystem "imageio|video" librarybase cache library librarystorage app-web)

# Floors inside a layer, low to high: a sub-folder may include its own floor
# and lower ones. A sub-folder missing from its layer's list counts as above
# every listed floor.
set(FLOORS_librarybase node schema store rules search serialize deserialize revision peer)

# Known violations, "<including file> -> <included file>", accepted until the
# code moves. Keep this list short.
set(KNOWN_EXCEPTIONS)

cmake_minimum_required(VERSION 3.20)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "Usage: cmake -DSOURCE_DIR=<source tree> -P CheckLayers.cmake")
endif()

# rank_<folder>: the layer's position; floor_<layer>_<folder>: the floor's.
set(rank 0)
foreach(entry IN LISTS LAYERS)
  string(REPLACE "|" ";" folders "${entry}")
  foreach(folder IN LISTS folders)
    set(rank_${folder} ${rank})
    list(APPEND layer_folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()
foreach(folder IN LISTS layer_folders)
  list(LENGTH FLOORS_${folder} top)
  set(floor_top_${folder} ${top})
  set(floor 0)
  foreach(sub IN LISTS FLOORS_${folder})
    set(floor_${folder}_${sub} ${floor})
    math(EXPR floor "${floor} + 1")
  endforeach()
endforeach()

# The floor of a path below a layer folder ("librarybase/store/Library.h").
function(floor_of path out)
  string(REGEX MATCH "^([^/]+)/([^/]+)/" match "${path}")
  set(layer "${CMAKE_MATCH_1}")
  set(sub "${CMAKE_MATCH_2}")
  if(NOT match OR NOT DEFINED floor_top_${layer} OR floor_top_${layer} EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  elseif(DEFINED floor_${layer}_${sub})
    set(${out} ${floor_${layer}_${sub}} PARENT_SCOPE)
  else()
    set(${out} ${floor_top_${layer}} PARENT_SCOPE)
  endif()
endfunction()

set(violations "")
set(excused "")
foreach(folder IN LISTS layer_folders)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.hpp"
       "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.cc")
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/[^\"]*\"")
    floor_of("${source}" source_floor)
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"(([^\"/]+)/[^\"]*)\"" match "${line}")
      set(included "${CMAKE_MATCH_1}")
      set(target "${CMAKE_MATCH_2}")
      if(NOT DEFINED rank_${target})
        continue()
      endif()
      set(reason "")
      if(rank_${target} GREATER rank_${folder})
        set(reason "a higher layer")
      elseif(rank_${target} EQUAL rank_${folder} AND NOT target STREQUAL folder)
        set(reason "another folder of the same layer")
      elseif(target STREQUAL folder)
        floor_of("${included}" included_floor)
        if(NOT source_floor STREQUAL "" AND NOT included_floor STREQUAL ""
           AND included_floor GREATER source_floor)
          set(reason "a higher floor")
        endif()
      endif()
      if(reason)
        if("${source} -> ${included}" IN_LIST KNOWN_EXCEPTIONS)
          list(APPEND excused "${source} -> ${included}")
        else()
          list(APPEND violations "${source} includes ${included}, ${reason}")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(exception IN LISTS KNOWN_EXCEPTIONS)
  if(NOT exception IN_LIST excused)
    message(STATUS "Known exception no longer needed: ${exception}")
  endif()
endforeach()
if(violations)
  list(LENGTH violations count)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "${count} include(s) of a higher layer or floor:\n  ${text}")
endif()
list(LENGTH excused count)
message(STATUS "Layers checked; ${count} known exception(s).")
