# Boot, root screen and the interface's update operations.
add_executable(boot_tests
  ${CMAKE_CURRENT_LIST_DIR}/boot_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/root_presenter_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/updates_test.cc)
target_include_directories(boot_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(boot_tests PRIVATE tallix_core tallix_offline_db tallix_test_support)
gtest_discover_tests(boot_tests DISCOVERY_TIMEOUT 60)

# Against the devserver: its signed release feed and its who-am-I.
# The updater is compiled in so the GTK shell is not needed.
if(TARGET tallix-devserver AND TARGET tallix_minisign_sign)
  add_executable(boot_devserver_tests
    ${CMAKE_CURRENT_LIST_DIR}/updates_devserver_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/root_devserver_test.cc
    ${PROJECT_SOURCE_DIR}/src/shell/updater.cc)
  target_link_libraries(boot_devserver_tests PRIVATE
    tallix_core tallix_offline_db tallix_test_support tallix_devserver_harness tallix_minisign_sign)
  gtest_discover_tests(boot_devserver_tests DISCOVERY_TIMEOUT 60)
endif()
