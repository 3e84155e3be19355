add_executable(core_services_tests
  ${CMAKE_CURRENT_LIST_DIR}/core_state_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/api_client_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/core_services_test.cc)
target_link_libraries(core_services_tests PRIVATE tallix_core tallix_offline_db tallix_test_support)
gtest_discover_tests(core_services_tests DISCOVERY_TIMEOUT 60)

# Against the real devserver, when it is part of the build.
if(TARGET tallix-devserver)
  add_executable(api_client_devserver_tests ${CMAKE_CURRENT_LIST_DIR}/api_client_devserver_test.cc)
  target_link_libraries(api_client_devserver_tests PRIVATE tallix_core tallix_offline_db tallix_test_support
    tallix_devserver_harness)
  gtest_discover_tests(api_client_devserver_tests DISCOVERY_TIMEOUT 60)
endif()
