# Shared settings for every target of the project.
function(quillo_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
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
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${QL_DEPENDS})
  quillo_target_defaults(${name})
endfunction()

# The everyday build compiles the test sources at -Og: about 40 % less
# compile time than -O2 on the node-store tests, while the code under test
# keeps the build type's optimisation. CI (scripts/test.sh) turns it off to
# test with the optimised build throughout.
option(QUILLO_QUICK_TESTS "Compile test sources at -Og in RelWithDebInfo builds" ON)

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
  if(QUILLO_QUICK_TESTS AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -Og)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
