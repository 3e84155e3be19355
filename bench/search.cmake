# Catalog search: the indexed search against the literal method.
if(TARGET tallix_pos)
  add_executable(bench_search ${CMAKE_CURRENT_LIST_DIR}/bench_search.cc)
  target_link_libraries(bench_search PRIVATE tallix_pos benchmark::benchmark)
  target_include_directories(bench_search PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endif()
