add_executable(bench_enqueue ${CMAKE_CURRENT_LIST_DIR}/bench_enqueue.cc)
target_link_libraries(bench_enqueue PRIVATE tallix_offline_db benchmark::benchmark)
