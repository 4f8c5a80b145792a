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

# qv_add_static_copy(<program> OUTPUT_NAME <file name>)
# A fully static copy of a program, without the sanitizers, in
# build/static-bin/: for tests that run it where nothing but busybox exists
# (inside a container). It is compiled from the program's sources and those
# of every library target it links, since the sanitized libraries cannot be
# linked statically. Only in test builds that are not static anyway.
function(qv_add_static_copy program)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "" ${ARGN})
  if(NOT BUILD_TESTING OR QV_STATIC OR QV_FUZZ)
    return()
  endif()
  set(sources "")
  set(includes "")
  set(seen "")
  set(queue ${program})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(s IN LISTS srcs)
      if(s MATCHES "\\.cpp$")
        if(NOT IS_ABSOLUTE ${s})
          set(s ${dir}/${s})
        endif()
        list(APPEND sources ${s})
      endif()
    endforeach()
    foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(inc ${t} ${prop})
      if(inc)
        list(APPEND includes ${inc})
      endif()
    endforeach()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(libs)
      list(APPEND queue ${libs})
    endif()
  endwhile()
  set(name ${program}-static)
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${includes})
  foreach(prop COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(opts ${name} ${prop})
    if(opts)
      list(FILTER opts EXCLUDE REGEX "sanitize")
      set_target_properties(${name} PROPERTIES ${prop} "${opts}")
    endif()
  endforeach()
  target_compile_options(${name} PRIVATE -O2)
  target_link_options(${name} PRIVATE -static)
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME ${ARG_OUTPUT_NAME}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/static-bin)
endfunction()
