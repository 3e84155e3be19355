# Opening the sale screen on a cached 100 000-product catalog, and the light
# executable's --version.
if(TARGET tallix_pos)
  add_executable(bench_cold_start ${CMAKE_CURRENT_LIST_DIR}/bench_cold_start.cc)
  target_link_libraries(bench_cold_start PRIVATE tallix_pos benchmark::benchmark)
  target_include_directories(bench_cold_start PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  if(TARGET tallix-pos)
    target_compile_definitions(bench_cold_start PRIVATE TALLIX_POS_PATH="$<TARGET_FILE:tallix-pos>")
  endif()
endif()
