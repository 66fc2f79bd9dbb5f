# kiv_add_tests(DIR LIBS...): every DIR/*_test.cpp becomes one test program linked with LIBS.
# One program per file keeps rebuilds small and lets CTest run them in parallel.
# When KIV_TESTS_ONLY is set (a list of file names without extension), only those files are used.
function(kiv_add_tests dir)
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src ${test_sources})
    get_filename_component(name "${src}" NAME_WE)
    if(DEFINED KIV_TESTS_ONLY AND NOT name IN_LIST KIV_TESTS_ONLY)
      continue()
    endif()
    get_filename_component(folder "${dir}" NAME)
    set(target "${folder}_${name}")
    add_executable(${target} "${src}")
    target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      KIV_SHARED_DIR="${KIV_SHARED_DIR}"
      KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
