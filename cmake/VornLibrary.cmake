# vorn_library(NAME <target> DEPS <targets...>)
#
# Every library keeps its sources under src/ (any depth), its GoogleTest suites
# under tests/ (one executable for the library), its benchmarks under benches/
# and its libFuzzer targets under fuzz/ (one executable per file). New files are
# picked up without editing this list.
function(vorn_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  # Includes are written from the repository root: "vorn-core/src/io/buf.hpp".
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  target_compile_options(${ARG_NAME} PRIVATE -Wall -Wextra)
  # A unity build: the sources are compiled in batches, so the headers they
  # share are parsed, and the templates they share instantiated and
  # optimised, once per batch instead of once per file (most of the compile
  # time). Names private to a file (anonymous namespaces, `static`) must
  # therefore be unique across the library's files. GCC's warning about types
  # of such names inside other types is an artefact of the batch file being
  # the main file.
  if(VORN_UNITY_BUILD)
    set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VORN_UNITY_BATCH_SIZE})
    # GCC collects garbage once its heap has grown past 128 MiB; from 256 MiB
    # on, a whole library's batch compiles 6 to 11 % faster at about the same
    # peak memory (the code generated is the same).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${ARG_NAME} PRIVATE -Wno-subobject-linkage --param=ggc-min-heapsize=262144)
    endif()
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(VORN_BUILD_TESTS AND tests)
    add_executable(${ARG_NAME}-tests ${tests})
    target_link_libraries(${ARG_NAME}-tests PRIVATE ${ARG_NAME} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${ARG_NAME}-tests PRIVATE
      VORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
      VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(${ARG_NAME}-tests DISCOVERY_TIMEOUT 60)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/benches/*.cpp)
  if(VORN_BUILD_BENCHMARKS AND benches)
    foreach(bench ${benches})
      get_filename_component(stem ${bench} NAME_WE)
      add_executable(${ARG_NAME}-bench-${stem} ${bench})
      target_link_libraries(${ARG_NAME}-bench-${stem} PRIVATE ${ARG_NAME} benchmark::benchmark benchmark::benchmark_main)
    endforeach()
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  if(VORN_BUILD_FUZZERS AND fuzzers)
    foreach(fuzzer ${fuzzers})
      get_filename_component(stem ${fuzzer} NAME_WE)
      add_executable(fuzz-${stem} ${fuzzer})
      target_link_libraries(fuzz-${stem} PRIVATE ${ARG_NAME})
      target_link_options(fuzz-${stem} PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()
