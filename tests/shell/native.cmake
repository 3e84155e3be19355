# Native commands and the HTTP scope. The shell sources are compiled in
# directly so these tests do not need the window's GTK library.
add_executable(native_tests
  ${CMAKE_CURRENT_LIST_DIR}/native_http_scope_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/native_commands_test.cc
  ${PROJECT_SOURCE_DIR}/src/shell/http_scope.cc
  ${PROJECT_SOURCE_DIR}/src/shell/native_commands.cc)
target_include_directories(native_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform)
target_link_libraries(native_tests PRIVATE tallix_platform tallix_bridge tallix_test_support)
gtest_discover_tests(native_tests DISCOVERY_TIMEOUT 60)
