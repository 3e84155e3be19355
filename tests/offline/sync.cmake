# The sync engine: outboxes, coordinator, connectivity, live stock.
add_executable(sync_tests
  ${CMAKE_CURRENT_LIST_DIR}/sync_status_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/outbox_errors_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/connectivity_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/outbox_replay_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/live_stock_test.cc)
target_link_libraries(sync_tests PRIVATE tallix_offline tallix_test_support)
gtest_discover_tests(sync_tests DISCOVERY_TIMEOUT 60)

# Against the real devserver.
add_executable(sync_devserver_tests
  ${CMAKE_CURRENT_LIST_DIR}/outbox_exactly_once_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/live_stock_devserver_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/soak_test.cc)
target_link_libraries(sync_devserver_tests PRIVATE tallix_offline tallix_test_support tallix_devserver_harness)
gtest_discover_tests(sync_devserver_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
