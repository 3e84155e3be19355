# The returns copy printed through the shell into a real CUPS queue.
if(TARGET tallix-devserver AND TARGET tallix_shell)
  add_executable(returns_cups_tests ${CMAKE_CURRENT_LIST_DIR}/returns_cups_test.cc)
  target_include_directories(returns_cups_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(returns_cups_tests PRIVATE tallix_backoffice tallix_shell tallix_test_support tallix_devserver_harness)
  gtest_discover_tests(returns_cups_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 RESOURCE_LOCK tallix_native_services)
endif()
