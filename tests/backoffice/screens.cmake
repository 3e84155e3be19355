# Returns, own consumption and cash expenses against the real devserver.
if(TARGET tallix-devserver)
  add_executable(backoffice_screen_tests ${CMAKE_CURRENT_LIST_DIR}/returns_test.cc ${CMAKE_CURRENT_LIST_DIR}/expenses_test.cc
                 ${CMAKE_CURRENT_LIST_DIR}/consumption_test.cc)
  target_include_directories(backoffice_screen_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(backoffice_screen_tests PRIVATE tallix_backoffice tallix_test_support tallix_devserver_harness)
  gtest_discover_tests(backoffice_screen_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endif()
