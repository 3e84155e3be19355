# Desktop host: the single-instance guard (unit) and the window under Xvfb (smoke).
add_executable(shell_single_instance_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/single_instance_test.cc
  ${PROJECT_SOURCE_DIR}/src/shell/single_instance.cc)
target_link_libraries(shell_single_instance_tests PRIVATE tallix_test_support)
gtest_discover_tests(shell_single_instance_tests DISCOVERY_TIMEOUT 60)

add_executable(shell_desktop_smoke_host ${CMAKE_CURRENT_SOURCE_DIR}/desktop_smoke_host.cc)
target_link_libraries(shell_desktop_smoke_host PRIVATE tallix_shell)
add_test(NAME shell_desktop_smoke
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop_smoke.sh host $<TARGET_FILE:shell_desktop_smoke_host> ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(shell_desktop_smoke PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
if(TARGET tallix-pos)
  add_test(NAME shell_desktop_smoke_app
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop_smoke.sh app $<TARGET_FILE:tallix-pos> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(shell_desktop_smoke_app PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
  add_test(NAME shell_desktop_shift_close
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop_shift_close.sh $<TARGET_FILE:tallix-pos> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(shell_desktop_shift_close PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
  add_test(NAME shell_desktop_repeated_start
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/desktop_repeated_start.sh $<TARGET_FILE:tallix-pos> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(shell_desktop_repeated_start PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
endif()
