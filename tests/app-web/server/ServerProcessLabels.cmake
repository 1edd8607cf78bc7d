# Read by CTest after the discovered tests of test_appweb: the tests that start
# the real server binary get the label "server-process" (select them with
# `ctest -L server-process`; they use folders of their own and run side by side)
# and room for their several starts on a slow machine.
foreach(test IN LISTS test_appweb_TESTS)
  if(test MATCHES "^Server(Process|LibraryInstances|Scan|OutsideChanges|StartMessages)Test\\.")
    set_tests_properties("${test}" PROPERTIES LABELS server-process TIMEOUT 300)
  endif()
endforeach()
