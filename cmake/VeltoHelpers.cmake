# Every test runs with TMPDIR set to one folder in the build tree, emptied
# before the tests and checked empty after them (test_tmpdir_prepare and
# test_tmpdir_left_empty, added by velto_add_test_tmpdir_check).
set(VELTO_TEST_TMPDIR ${PROJECT_BINARY_DIR}/test-tmp)

# velto_use_test_tmpdir(TEST...): the tests use that folder and need the check.
function(velto_use_test_tmpdir)
  foreach(t ${ARGN})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "TMPDIR=${VELTO_TEST_TMPDIR}")
    set_property(TEST ${t} APPEND PROPERTY FIXTURES_REQUIRED velto_test_tmpdir)
  endforeach()
endfunction()

function(velto_add_test_tmpdir_check)
  add_test(NAME test_tmpdir_prepare
           COMMAND ${CMAKE_COMMAND} -DDIR=${VELTO_TEST_TMPDIR} -DMODE=prepare -P ${PROJECT_SOURCE_DIR}/cmake/TestTmpDir.cmake)
  add_test(NAME test_tmpdir_left_empty
           COMMAND ${CMAKE_COMMAND} -DDIR=${VELTO_TEST_TMPDIR} -DMODE=check -P ${PROJECT_SOURCE_DIR}/cmake/TestTmpDir.cmake)
  set_tests_properties(test_tmpdir_prepare PROPERTIES FIXTURES_SETUP velto_test_tmpdir)
  set_tests_properties(test_tmpdir_left_empty PROPERTIES FIXTURES_CLEANUP velto_test_tmpdir)
endfunction()

# velto_add_test(NAME SOURCES src... LIBS lib... [LABELS l...] [TIMEOUT s] [GROUPS label=filter...])
# One GoogleTest executable, run as one ctest test; with GROUPS, as one ctest
# test NAME.label per group (its positive gtest filter, patterns joined by ':')
# and NAME.rest for every case no group names, so ctest -j runs a slow
# program's groups side by side and no case is left out. TIMEOUT is each one's.
function(velto_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;GROUPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Where window tests save their screenshots (tests/support/Screenshots.h),
  # however they are run.
  target_compile_definitions(${name} PRIVATE VELTO_SCREENSHOT_ROOT="${PROJECT_BINARY_DIR}/screenshots")
  set(tests)
  if(T_GROUPS)
    set(named)
    foreach(group ${T_GROUPS})
      string(FIND "${group}" "=" at)
      if(at LESS 1)
        message(FATAL_ERROR "velto_add_test(${name}): group '${group}' is not label=filter")
      endif()
      string(SUBSTRING "${group}" 0 ${at} label)
      math(EXPR from "${at} + 1")
      string(SUBSTRING "${group}" ${from} -1 filter)
      if(filter STREQUAL "" OR filter MATCHES "-")
        message(FATAL_ERROR "velto_add_test(${name}): group ${label} needs a positive filter")
      endif()
      add_test(NAME ${name}.${label} COMMAND ${name} --gtest_color=no --gtest_filter=${filter})
      list(APPEND tests ${name}.${label})
      list(APPEND named ${filter})
    endforeach()
    string(REPLACE ";" ":" named "${named}")
    add_test(NAME ${name}.rest COMMAND ${name} --gtest_color=no --gtest_filter=-${named})
    list(APPEND tests ${name}.rest)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set(tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VELTO_RESOURCES=${PROJECT_SOURCE_DIR}/resources;VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELTO_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  velto_use_test_tmpdir(${tests})
endfunction()

# velto_add_benchmark(NAME SOURCES src... LIBS lib...)
# A Google Benchmark executable, smoke-run once by ctest; it exits non-zero
# (and the smoke run fails) when a benchmark reports an error.
function(velto_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} velto_bench_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS bench
    ENVIRONMENT "VELTO_RESOURCES=${PROJECT_SOURCE_DIR}/resources;VELTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  velto_use_test_tmpdir(${name}_smoke)
endfunction()

# Adds every child folder of the current source folder that has a CMakeLists.txt,
# in name order, so a new area needs no edit of its parent.
function(velto_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# velto_library_headers(TARGET folder...)
# A library sees, and shows to what links it, only its own source folders and those
# of the libraries it links: each library gets a tree of links in the build folder
# instead of the whole source tree, so an include of a library above fails to build.
function(velto_library_headers target)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(folder ${ARGN})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
  # Log lines name headers by their project path, not the link tree's.
  target_compile_options(${target} PUBLIC -fmacro-prefix-map=${root}/=)
endfunction()
