# Online orders: the card rules, and the screen against the real devserver.
add_executable(orders_tests ${CMAKE_CURRENT_LIST_DIR}/online_orders_test.cc)
target_link_libraries(orders_tests PRIVATE tallix_backoffice tallix_test_support)
gtest_discover_tests(orders_tests DISCOVERY_TIMEOUT 60)

if(TARGET tallix-devserver)
  add_executable(orders_devserver_tests ${CMAKE_CURRENT_LIST_DIR}/orders_test.cc)
  target_link_libraries(orders_devserver_tests PRIVATE tallix_backoffice tallix_test_support tallix_devserver_harness)
  gtest_discover_tests(orders_devserver_tests DISCOVERY_TIMEOUT 60)
endif()
