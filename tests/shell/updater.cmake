# The updater facility and minisign verification. The updater and the Linux
# launcher are compiled in directly so these tests do not need the GTK shell.
add_executable(updater_tests
  ${CMAKE_CURRENT_LIST_DIR}/updater_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/updater_launcher_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/../runtime/minisign_test.cc
  ${PROJECT_SOURCE_DIR}/src/shell/updater.cc
  ${PROJECT_SOURCE_DIR}/src/platform/linux/installer_launcher.cc)
target_include_directories(updater_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(updater_tests PRIVATE tallix_test_support)
gtest_discover_tests(updater_tests DISCOVERY_TIMEOUT 60)
