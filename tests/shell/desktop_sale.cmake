# A sale rung up in the real window and printed on a private CUPS queue.
if(TARGET tallix-pos)
  add_executable(desktop_offline_probe ${CMAKE_CURRENT_LIST_DIR}/desktop_offline_probe.cc)
  target_link_libraries(desktop_offline_probe PRIVATE tallix_pos tallix_shell tallix_test_support)
  add_test(NAME shell_desktop_sale
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/desktop_sale.sh $<TARGET_FILE:tallix-pos>
            $<TARGET_FILE:desktop_offline_probe> ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(shell_desktop_sale PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 RUN_SERIAL TRUE)
endif()
