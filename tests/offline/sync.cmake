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
