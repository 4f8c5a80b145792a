# Helpers that give every folder the same shape of targets.

# qv_add_program(<name> SOURCES <main.cpp> LIBS <libs...>)
# A program binary in build/bin; the program's modules live in a library of
# its own so the tests link the same code without spawning a process.
function(qv_add_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()

# qv_add_test(<name> SOURCES <files...> LIBS <libs...>)
# A GoogleTest binary in build/tests, registered with CTest. Tests learn where
# the built programs are through QV_BIN_DIR and where the sources are through
# QV_SOURCE_DIR.
function(qv_add_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QV_BIN_DIR="${QV_BIN_DIR}"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QV_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# qv_add_fuzzer(<name> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target in build/fuzz, built only with -DQV_FUZZ=ON.
function(qv_add_fuzzer name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
