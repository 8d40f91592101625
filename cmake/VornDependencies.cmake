# Every system dependency comes from a Debian package; a missing one stops the
# configure step with the package name to install.
include(CheckIncludeFileCXX)

function(vorn_missing what package)
  message(FATAL_ERROR "vorn: ${what} not found; install the Debian package `${package}` (apt-get install ${package})")
endfunction()

find_package(Threads REQUIRED)

find_package(OpenSSL 3 QUIET)
if(NOT OpenSSL_FOUND)
  vorn_missing("OpenSSL 3" libssl-dev)
endif()

find_package(fmt QUIET)
if(NOT fmt_FOUND)
  vorn_missing("{fmt}" libfmt-dev)
endif()
# {fmt}'s headers without its shared library and without FMT_HEADER_ONLY:
# vorn-core/src/fmt.cpp compiles the implementation once (see there).
add_library(vorn_fmt INTERFACE)
get_target_property(VORN_FMT_INCLUDE_DIRS fmt::fmt INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(vorn_fmt SYSTEM INTERFACE ${VORN_FMT_INCLUDE_DIRS})

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  vorn_missing("nlohmann/json" nlohmann-json3-dev)
endif()

find_package(ICU QUIET COMPONENTS uc i18n)
if(NOT ICU_FOUND)
  vorn_missing("ICU" libicu-dev)
endif()

find_path(ASIO_INCLUDE_DIR asio.hpp)
if(NOT ASIO_INCLUDE_DIR)
  vorn_missing("standalone Asio" libasio-dev)
endif()
add_library(vorn_asio INTERFACE)
target_include_directories(vorn_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(vorn_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(vorn_asio INTERFACE Threads::Threads)
# Asio only detects C++20 coroutines on GCC; clang (the fuzzing build) has them too.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_definitions(vorn_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

find_package(CLI11 QUIET)
if(NOT CLI11_FOUND)
  vorn_missing("CLI11" libcli11-dev)
endif()

if(VORN_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    vorn_missing("GoogleTest" libgtest-dev)
  endif()
  include(GoogleTest)
endif()

if(VORN_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    vorn_missing("Google Benchmark" libbenchmark-dev)
  endif()
endif()
