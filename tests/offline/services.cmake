# The outboxes and connectivity as process-wide services, and the platform's
# online reports that feed them.
pkg_check_modules(TALLIX_SERVICES_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(process_services_tests ${CMAKE_CURRENT_LIST_DIR}/process_services_test.cc)
target_link_libraries(process_services_tests PRIVATE tallix_app tallix_offline tallix_test_support
  tallix_devserver_harness PkgConfig::TALLIX_SERVICES_TEST_GIO)
gtest_discover_tests(process_services_tests DISCOVERY_TIMEOUT 60)
