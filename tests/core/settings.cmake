# The settings screen on the virtual clock.
add_executable(settings_tests ${CMAKE_CURRENT_LIST_DIR}/settings_test.cc)
target_link_libraries(settings_tests PRIVATE tallix_frame tallix_test_support)
gtest_discover_tests(settings_tests DISCOVERY_TIMEOUT 60)

# The printer listing and the test receipt through a real CUPS queue.
if(TARGET tallix_shell)
  add_executable(settings_cups_tests ${CMAKE_CURRENT_LIST_DIR}/settings_cups_test.cc)
  target_link_libraries(settings_cups_tests PRIVATE tallix_frame tallix_shell tallix_test_support)
  gtest_discover_tests(settings_cups_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK tallix_native_services)
endif()
