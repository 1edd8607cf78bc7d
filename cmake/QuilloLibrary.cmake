# A RelWithDebInfo build compiles the tests, the fuzz replay and the
# benchmarks at -Og: about half the compile time of -O2, while the libraries
# they exercise keep the build type's optimisation. Benchmark figures come
# from a Release build, which this leaves alone.
option(QUILLO_QUICK_TESTS "Compile test, fuzz replay and benchmark sources at -Og in RelWithDebInfo builds" ON)

# Library and test sources compile a few at a time in one unit (they share
# the heavy headers and template instances), in small batches so that one
# edit recompiles a few sources only. Off for a build that checks each
# source on its own.
option(QUILLO_UNITY_BUILD "Compile library and test sources in small batches" ON)
set(QUILLO_TEST_BATCH_SIZE 4 CACHE STRING "Sources per unity batch")

# Compiles a target's sources in unity batches. Each source file names its
# own log channel `logger`; within a batch every file gets its own name for
# it, so the files need not know they share a unit.
function(quillo_unity_batches target)
  if(QUILLO_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${QUILLO_TEST_BATCH_SIZE}
      UNITY_BUILD_UNIQUE_ID QUILLO_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE "#define QUILLO_UNITY_JOIN2(a, b) a##b\n#define QUILLO_UNITY_JOIN(a, b) QUILLO_UNITY_JOIN2(a, b)\n#define logger QUILLO_UNITY_JOIN(logger_, QUILLO_UNITY_ID)"
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef logger")
    # A source included into a batch counts as a header to GCC, which then
    # warns about every template that captures a file-local type.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    # spdlog declares a class `logger` of its own: such sources compile alone.
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      file(STRINGS ${source} spdlog_includes REGEX "#include <spdlog/")
      if(spdlog_includes)
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# -Og for a target of test code (QUILLO_QUICK_TESTS).
function(quillo_quick_code target)
  if(QUILLO_QUICK_TESTS AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -Og)
  endif()
endfunction()

# Compiler warnings in the project's own sources fail the build (scripts/test.sh
# and so CI turn it on). Third-party headers come in as system headers and do not count.
option(QUILLO_WERROR "Treat compiler warnings in the project's own code as errors" OFF)

# Shared settings for every target of the project.
function(quillo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  # GCC 12 reports overlapping copies inside std::string that cannot happen
  # (its bug 105329); whether it does depends on what gets inlined.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QUILLO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_compile_definitions(${target} PUBLIC BOOST_ASIO_NO_DEPRECATED BOOST_ALLOW_DEPRECATED_HEADERS)
  target_compile_definitions(${target} PUBLIC QUILLO_ASSERTIONS=$<BOOL:${QUILLO_ASSERTIONS}>)
endfunction()

# A static library made from every source below the calling folder.
# Headers are included as "folder/path/File.h" from the project root.
function(quillo_library name)
  cmake_parse_arguments(QL "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # Served files, build tools and the program entry are not library code;
  # match below the folder only, whatever the checkout's own path holds.
  set(kept)
  foreach(source ${sources})
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(NOT relative MATCHES "(^|/)(public|tools)/|(^|/)main\\.cpp$")
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(sources ${kept})
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    # Written only when missing or different, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${stub} CONTENT "// no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  quillo_unity_batches(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QL_DEPENDS})
  quillo_target_defaults(${name})
endfunction()

# One test executable per folder, from every test source below the calling folder.
function(quillo_test_folder name)
  cmake_parse_arguments(QT "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${QT_DEPENDS} quillo_test_support GTest::gmock GTest::gtest)
  quillo_target_defaults(${name})
  quillo_quick_code(${name})
  if(QUILLO_UNITY_BUILD)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUILLO_TEST_BATCH_SIZE})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
