# The application frame and the shift-close dialog, against the devserver.
if(TARGET tallix-devserver)
  add_executable(frame_tests
    ${CMAKE_CURRENT_LIST_DIR}/frame_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/shift_close_test.cc)
  target_link_libraries(frame_tests PRIVATE tallix_frame tallix_test_support tallix_devserver_harness)
  gtest_discover_tests(frame_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)

  # Two starts of the program over one data folder.
  add_executable(frame_restart_tests ${CMAKE_CURRENT_LIST_DIR}/frame_restart_test.cc)
  target_link_libraries(frame_restart_tests PRIVATE tallix_app tallix_test_support tallix_devserver_harness)
  gtest_discover_tests(frame_restart_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
