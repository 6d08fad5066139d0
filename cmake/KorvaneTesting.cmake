# Test, fuzz and benchmark helpers shared by every subsystem folder.
#
#   korvane_add_gtest(<target> SOURCES ... [LIBS ...] [DEPENDS ...])
#       A GoogleTest program; every case becomes its own ctest test. In the win32
#       build the cases run under Wine through tools/wine-run.
#   korvane_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir> [SECONDS n])
#       A libFuzzer target (native clang build only), run by ctest for a fixed time
#       from the seed corpus kept in the repository.
#   korvane_add_benchmark(<target> SOURCES ... [LIBS ...])
#       A program that prints figures (Google Benchmark natively; under Wine the
#       program brings its own timing). Not part of ctest: `make bench` runs them.
#   korvane_deliverable(<target>)
#       Puts the target's binary into the assembled program folder.
#   korvane_winpath(<var> <unix path>)
#       The path as a Windows program under Wine sees it (drive Z:).

include(GoogleTest)

option(KORVANE_SANITIZE "Build the native core with ASan, UBSan and fuzzer coverage" OFF)

if(WIN32)
  # Debian ships GoogleTest as sources; build them with the cross toolchain.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gmock)
    add_library(GTest::gmock ALIAS gmock)
  endif()
  # Every Windows test program runs under Wine with the build's own prefix.
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tools/wine-run;${CMAKE_BINARY_DIR}")
else()
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  if(KORVANE_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # Coverage feedback for the fuzzers reaches into every library they call.
      add_compile_options(-fsanitize=fuzzer-no-link)
      set(KORVANE_CAN_FUZZ ON)
    endif()
  endif()
endif()

function(korvane_winpath out path)
  string(REPLACE "/" "\\" win "${path}")
  set(${out} "Z:${win}" PARENT_SCOPE)
endfunction()

function(korvane_add_gtest target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  korvane_winpath(dist_win "${KORVANE_DIST_DIR}")
  target_compile_definitions(${target} PRIVATE
    KORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVANE_DIST_DIR="${KORVANE_DIST_DIR}"
    KORVANE_DIST_DIR_WIN="${dist_win}")
  string(REPLACE "\\" "\\\\" dist_win_escaped "${dist_win}")
  target_compile_definitions(${target} PRIVATE KORVANE_DIST_DIR_WIN_C="${dist_win_escaped}")
  if(A_DEPENDS)
    add_dependencies(${target} ${A_DEPENDS})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 180
    PROPERTIES TIMEOUT 240)
endfunction()

function(korvane_add_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT KORVANE_CAN_FUZZ)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus")
  file(MAKE_DIRECTORY "${work}")
  math(EXPR limit "${A_SECONDS} + 120")
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${A_SECONDS} -timeout=5 -rss_limit_mb=2048
            -print_final_stats=1 "${work}" "${A_CORPUS}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${limit} RUN_SERIAL ON)
endfunction()

function(korvane_add_benchmark target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WIN32 AND NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${target} EXCLUDE_FROM_ALL ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  if(NOT WIN32)
    target_link_libraries(${target} PRIVATE benchmark::benchmark)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  set_property(GLOBAL APPEND PROPERTY KORVANE_BENCHMARKS ${target})
endfunction()

function(korvane_deliverable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${KORVANE_DIST_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib"
    LIBRARY_OUTPUT_DIRECTORY "${KORVANE_DIST_DIR}")
endfunction()
