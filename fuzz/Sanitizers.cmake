# Instrumentation of every target for the libFuzzer harnesses: coverage for
# the fuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. The harness
# executables add the fuzzer runtime when they link (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QUILLO_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
