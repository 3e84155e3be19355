# Desktop host: the single-instance guard (unit) and the window under Xvfb (smoke).
add_executable(shell_single_instance_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/single_instance_test.cc
  ${PROJECT_SOURCE_DIR}/src/shell/single_instance.cc)
target_link_libraries(shell_single_instance_tests PRIVATE tallix_test_support)
gtest_discover_tests(shell_single_instance_tests DISCOVERY_TIMEOUT 60)
