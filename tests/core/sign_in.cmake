# The sign-in screen and the Interface around it, against the real devserver.
if(TARGET tallix-devserver)
  add_executable(sign_in_devserver_tests ${CMAKE_CURRENT_LIST_DIR}/sign_in_devserver_test.cc)
  target_link_libraries(sign_in_devserver_tests PRIVATE tallix_frame tallix_test_support
    tallix_devserver_harness)
  gtest_discover_tests(sign_in_devserver_tests DISCOVERY_TIMEOUT 60)
endif()
