# Native commands and the HTTP scope. The shell sources are compiled in
# directly so these tests do not need the window's GTK library.
set(_native_src ${PROJECT_SOURCE_DIR}/src/shell/http_scope.cc ${PROJECT_SOURCE_DIR}/src/shell/native_commands.cc)

add_executable(native_tests
  ${CMAKE_CURRENT_LIST_DIR}/native_http_scope_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/native_commands_test.cc
  ${_native_src})
target_include_directories(native_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform)
target_link_libraries(native_tests PRIVATE tallix_platform tallix_bridge tallix_test_support)
gtest_discover_tests(native_tests DISCOVERY_TIMEOUT 60)

# Against the real services of scripts/test-services/.
add_executable(native_vault_probe ${CMAKE_CURRENT_LIST_DIR}/native_vault_probe.cc)
target_link_libraries(native_vault_probe PRIVATE tallix_platform)

add_executable(native_service_tests
  ${CMAKE_CURRENT_LIST_DIR}/native_cups_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/native_vault_test.cc
  ${_native_src})
target_include_directories(native_service_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/platform ${TALLIX_CUPS_INCLUDE})
target_compile_definitions(native_service_tests PRIVATE TALLIX_VAULT_PROBE="$<TARGET_FILE:native_vault_probe>")
target_link_libraries(native_service_tests PRIVATE tallix_platform tallix_bridge tallix_test_support ${TALLIX_CUPS_LIBRARY})
add_dependencies(native_service_tests native_vault_probe)
# Tests that share one scheduler queue or one keyring entry must not run at once.
gtest_discover_tests(native_service_tests DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK tallix_native_services)
